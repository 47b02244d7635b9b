#pragma once

#include <string>

namespace quoll::uuid {

// A fresh random version 4 UUID (RFC 9562 §5.4) in its 36-character
// lower-case hyphenated text form, drawn from the operating system's secure
// random source. Never fails: the random source aborts the process rather
// than hand out predictable bytes.
[[nodiscard]] std::string new_v4();

}
