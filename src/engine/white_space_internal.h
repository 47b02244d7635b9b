#pragma once

// Whitespace as the trust store and the switch file judge it: Unicode
// White_Space, so a script of only no-break spaces counts as blank too.

#include <string_view>

namespace quoll::script_trust {

// The text without leading and trailing whitespace. Bytes that are not UTF-8
// are never whitespace.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}
