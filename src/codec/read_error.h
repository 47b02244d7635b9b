#pragma once

#include "codec/node.h"

#include <string>
#include <string_view>

namespace quoll::codec {

// A reader's failure: what went wrong, on what, and where in the source text
// when there is a position. Callers that add context (the file it came from)
// keep the whole value.
struct ReadError {
    enum class Code {
        MissingField,   // subject: the key
        DuplicateField, // subject: the key
        InvalidType,    // subject: what was found, described; expected
        InvalidValue,   // subject: the value found; expected
        InvalidLength,  // subject: the length found; expected
        UnknownVariant, // subject: the variant named; expected
        Syntax,         // subject: the parser's sentence
        RejectedText,   // subject: the sentence of a text-form value that refused the string
    };

    Code code;
    std::string subject;
    std::string expected;
    Position position;

    // The sentence without the position, as every reader words it.
    [[nodiscard]] std::string text() const;
    // The sentence, then " at line L column C" for text sources.
    [[nodiscard]] std::string message() const;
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
