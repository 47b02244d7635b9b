#pragma once

#include <string_view>

// Unicode White_Space, the one definition every text rule here shares.
namespace quoll::white_space {

// The text without leading and trailing Unicode White_Space (tabs, line ends
// and no-break spaces included); invalid UTF-8 stops the trimming where it
// stands.
[[nodiscard]] std::string_view trim(std::string_view text);

// Empty or only White_Space: a script that does nothing and needs no trust.
[[nodiscard]] bool is_blank(std::string_view text);

}
