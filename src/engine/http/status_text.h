#pragma once

#include <cstdint>
#include <string_view>

namespace quoll::engine {

// The standard reason phrase of an HTTP status code (RFC 9110 §15 and the
// registered extensions), or the empty text for a code without one.
[[nodiscard]] std::string_view status_text(uint16_t status);

}
