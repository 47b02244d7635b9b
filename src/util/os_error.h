#pragma once

#include <string>
#include <system_error>

namespace quoll::util {

// An operating-system error as messages show it: strerror's text and the
// number ("No such file or directory (os error 2)"), rather than the
// category's decorated wording, so every path through here reads the same.
// Errors of other categories give their own message.
[[nodiscard]] std::string os_error_text(std::error_code error);
// The same for an errno value.
[[nodiscard]] std::string os_error_text(int error_number);

}
