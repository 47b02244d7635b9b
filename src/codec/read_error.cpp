/*
 * Turns a reader's failure into a sentence. The builder functions copy what went wrong into a
 * ReadError and take the position from the node at fault or from the parser; the sentence is put
 * together when text() or message() is called. Names set between backticks pass through one helper
 * that bounds their length, so error sentences and lists of accepted names quote in the same way.
 */
#include "codec/read_error.h"

#include "codec/limits.h"

#include <utility>

namespace quoll::codec {

// Names quoted in messages may come from the file (an unknown variant): cut
// to MAX_QUOTED_BYTES, so a message never repeats a whole file.
static constexpr size_t MAX_QUOTED_NAME_BYTES = MAX_QUOTED_BYTES;

static std::string quoted_name(std::string_view name)
{
    if (name.size() <= MAX_QUOTED_NAME_BYTES)
        return "`" + std::string(name) + "`";
    size_t end = MAX_QUOTED_NAME_BYTES;
    // name[end] is the first byte to be dropped, and it exists because the name is longer than the
    // limit. While it is a UTF-8 continuation byte (10xxxxxx) the cut lies inside a character, so
    // it moves back to that character's first byte and the character goes as a whole. A two-byte
    // character that starts one byte before the limit moves the cut back by one.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    // U+2026 HORIZONTAL ELLIPSIS marks the cut.
    return "`" + std::string(name.substr(0, end)) + "\xE2\x80\xA6`";
}

std::string ReadError::text() const
{
    switch (code) {
    case Code::MissingField:
        return "missing field " + quoted_name(subject);
    case Code::DuplicateField:
        return "duplicate field " + quoted_name(subject);
    case Code::InvalidType:
        return "invalid type: " + subject + ", expected " + expected;
    case Code::InvalidValue:
        return "invalid value: " + subject + ", expected " + expected;
    case Code::InvalidLength:
        return "invalid length " + subject + ", expected " + expected;
    case Code::UnknownVariant:
        return "unknown variant " + quoted_name(subject) + ", expected " + expected;
    // Both arrive as finished sentences; their builders leave `expected` empty.
    case Code::Syntax:
    case Code::RejectedText:
        return subject;
    }
    // A new Code needs its own case above: getting here is undefined behaviour, not an error.
    std::unreachable();
}

std::string ReadError::message() const
{
    if (position.line == 0)
        return text();
    return text() + " at line " + std::to_string(position.line) + " column " + std::to_string(position.column);
}

ReadError missing_field(std::string_view key, const Node& where)
{
    return { ReadError::Code::MissingField, std::string(key), {}, where.position };
}

ReadError duplicate_field(std::string_view key, const Node& where)
{
    return { ReadError::Code::DuplicateField, std::string(key), {}, where.position };
}

ReadError invalid_type(const Node& found, std::string_view expected)
{
    return { ReadError::Code::InvalidType, describe_unexpected(found), std::string(expected), found.position };
}

ReadError invalid_value(std::string_view found, std::string_view expected, const Node& where)
{
    return { ReadError::Code::InvalidValue, std::string(found), std::string(expected), where.position };
}

ReadError invalid_length(size_t length, std::string_view expected, const Node& where)
{
    return { ReadError::Code::InvalidLength, std::to_string(length), std::string(expected), where.position };
}

ReadError unknown_variant(std::string_view variant, std::string_view expected, const Node& where)
{
    return { ReadError::Code::UnknownVariant, std::string(variant), std::string(expected), where.position };
}

ReadError syntax_error(std::string text, Position position)
{
    return { ReadError::Code::Syntax, std::move(text), {}, position };
}

ReadError rejected_text(std::string text, const Node& where)
{
    return { ReadError::Code::RejectedText, std::move(text), {}, where.position };
}

std::string list_expected_names(const std::string_view* names, size_t count)
{
    // The array is not touched when count is 0, so the pointer may then be null.
    if (count == 0)
        return "nothing";
    if (count == 1)
        return quoted_name(names[0]);
    if (count == 2)
        return quoted_name(names[0]) + " or " + quoted_name(names[1]);
    std::string out = "one of ";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += ", ";
        out += quoted_name(names[i]);
    }
    return out;
}

}
