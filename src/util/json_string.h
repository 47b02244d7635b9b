#pragma once

// A text as one JSON string, byte for byte as the JSON library writes it with
// non-ASCII kept as is: the two-character escapes for '"', '\\', backspace,
// form feed, newline, carriage return and tab, \u00xx for the other
// characters below U+0020, everything else unchanged. Done by hand where many
// strings are written in a row, so no library value is built for each.

#include <string>
#include <string_view>

namespace quoll::json_string {

// Appends the quoted, escaped text; invalid UTF-8 is first replaced as
// utf8::to_valid replaces it.
void append_quoted(std::string& out, std::string_view text);

}
