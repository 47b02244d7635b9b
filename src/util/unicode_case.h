#pragma once

// Full Unicode case mapping of UTF-8 text in ICU's root locale: no
// language's special rules, multi-character mappings kept ("ß" upper-cases
// to "SS"). Ill-formed UTF-8 reads as U+FFFD.

#include <string>
#include <string_view>

namespace quoll::unicode_case {

std::string upper(std::string_view text);
std::string lower(std::string_view text);

}
