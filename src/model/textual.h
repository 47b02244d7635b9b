#pragma once

#include <optional>
#include <string_view>

namespace quoll::model {

// Whether a response's Content-Type names a body meant to be read as text:
// it starts with "text/" or mentions json, xml, javascript, html, csv or
// x-www-form-urlencoded anywhere (ASCII case ignored), so that
// "application/problem+json; charset=utf-8" and "image/svg+xml" count.
// No content type is not textual.
[[nodiscard]] bool looks_textual(std::optional<std::string_view> content_type);

}
