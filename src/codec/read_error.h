#pragma once

#include "codec/node.h"

#include <string>
#include <string_view>

namespace quoll::codec {

// A reader's failure: one of the fixed message templates, plus the position in
// the source text when there is one.
struct ReadError {
    std::string text;
    Position position;

    // The message the user sees: the text, then " at line L column C" for text sources.
    std::string message() const;
};

// The message templates every reader shares.
[[nodiscard]] ReadError missing_field(std::string_view key, const Node& where);
[[nodiscard]] ReadError duplicate_field(std::string_view key, const Node& where);
[[nodiscard]] ReadError invalid_type(const Node& found, std::string_view expected);
[[nodiscard]] ReadError invalid_value(std::string_view found, std::string_view expected, const Node& where);
[[nodiscard]] ReadError invalid_length(size_t length, std::string_view expected, const Node& where);
[[nodiscard]] ReadError unknown_variant(std::string_view variant, std::string_view expected, const Node& where);
[[nodiscard]] ReadError syntax_error(std::string text, Position position);
// A string that a text-form value refused: the value's own sentence.
[[nodiscard]] ReadError rejected_text(std::string text, const Node& where);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`": how an accepted set of names is listed.
[[nodiscard]] std::string list_expected_names(const std::string_view* names, size_t count);

}
