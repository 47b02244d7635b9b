#pragma once

// A text as one JSON string, byte for byte as the JSON library writes it with
// non-ASCII kept as is: the two-character escapes for '"', '\\', backspace,
// form feed, newline, carriage return and tab, \u00xx for the other
// characters below U+0020, everything else unchanged. Done by hand where many
// strings are written in a row, so no library value is built for each.

#include <cstddef>
#include <string>
#include <string_view>

namespace quoll::json_string {

// Appends the quoted, escaped text; invalid UTF-8 is first replaced as
// utf8::to_valid replaces it.
void append_quoted(std::string& out, std::string_view text);

// How many bytes at the text's start are ASCII that is written as it stands
// (no quotation mark, reverse solidus or character below U+0020): most texts
// are that whole, and then need neither a UTF-8 check nor an escape.
[[nodiscard]] size_t plain_ascii_prefix(std::string_view text);

// How many bytes `append_quoted` appends for `text`.
[[nodiscard]] size_t quoted_size(std::string_view text);

// Turns `text` into `before`, the escaped text and `after` (the caller
// supplies the quotes in them) in the text's own storage, so that a large
// text is neither copied nor given fresh memory. False, with `text`
// unchanged, when it is not valid UTF-8 or its capacity is too small.
// `before` and `after` must not point into `text`.
[[nodiscard]] bool wrap_escaped_in_place(std::string& text, std::string_view before, std::string_view after);

}
