#pragma once

#include <string>
#include <string_view>

namespace quoll::utf8 {

// Strict UTF-8 (RFC 3629): no overlongs, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid(std::string_view bytes);

// Returns the text with every maximal invalid subsequence replaced by U+FFFD,
// the way the Encoding Standard's decoder does.
[[nodiscard]] std::string to_valid(std::string_view bytes);

// Appends the UTF-8 form of a code point (which must be a scalar value).
void append_code_point(std::string& out, char32_t code_point);

}
