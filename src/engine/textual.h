#pragma once

#include <optional>
#include <string_view>

namespace quoll::engine {

// Whether a response's content type names a textual format (see
// model::looks_textual, whose rule the engine applies when it chooses between
// a text body and a base64 body).
[[nodiscard]] bool looks_textual(std::optional<std::string_view> content_type);

}
