#include "util/json_string.h"

#include "util/byte_vector.h"
#include "util/utf8.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace quoll::json_string {

// RFC 8259 §7: quotation mark, reverse solidus and the control characters
// must be escaped; nothing else needs to be.
static bool needs_escape(unsigned char byte)
{
    return byte < 0x20 || byte == '"' || byte == '\\';
}

static constexpr uint64_t EACH_BYTE = 0x0101010101010101ull;
static constexpr uint64_t HIGH_BITS = 0x8080808080808080ull;

// Whether any of the eight bytes in `word` needs an escape. Each test is the
// "has a byte less than n" word trick, exact as to whether any byte matches
// (a byte of 0x80 or more never does).
static bool has_escape(uint64_t word)
{
    uint64_t quote = word ^ (EACH_BYTE * '"');
    uint64_t backslash = word ^ (EACH_BYTE * '\\');
    uint64_t control = (word - EACH_BYTE * 0x20) & ~word;
    uint64_t is_quote = (quote - EACH_BYTE) & ~quote;
    uint64_t is_backslash = (backslash - EACH_BYTE) & ~backslash;
    return ((control | is_quote | is_backslash) & HIGH_BITS) != 0;
}

// Where the next byte at or after `from` that needs an escape is, or the
// text's size. Texts are mostly plain: they are skipped a word at a time.
static size_t next_escape(std::string_view text, size_t from)
{
    size_t at = from;
    for (; at + 8 <= text.size(); at += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        if (has_escape(word))
            break;
    }
    while (at < text.size() && !needs_escape(static_cast<unsigned char>(text[at])))
        ++at;
    return at;
}

// Where the last byte before `end` that needs an escape is, if any: the
// same scan backwards.
static std::optional<size_t> previous_escape(const char* text, size_t end)
{
    size_t at = end;
    for (; at >= 8; at -= 8) {
        uint64_t word;
        std::memcpy(&word, text + at - 8, sizeof word);
        if (has_escape(word))
            break;
    }
    while (at > 0)
        if (needs_escape(static_cast<unsigned char>(text[--at])))
            return at;
    return std::nullopt;
}

// The escape of a byte that needs one; `out` holds up to six bytes.
static size_t write_escape(unsigned char byte, char* out)
{
    static constexpr char HEX[] = "0123456789abcdef";
    char simple = 0;
    switch (byte) {
    case '"': simple = '"'; break;
    case '\\': simple = '\\'; break;
    case '\b': simple = 'b'; break;
    case '\f': simple = 'f'; break;
    case '\n': simple = 'n'; break;
    case '\r': simple = 'r'; break;
    case '\t': simple = 't'; break;
    default:
        std::memcpy(out, "\\u00", 4);
        out[4] = HEX[byte >> 4];
        out[5] = HEX[byte & 0xF];
        return 6;
    }
    out[0] = '\\';
    out[1] = simple;
    return 2;
}

static void append_escaped(std::string& out, std::string_view valid)
{
    size_t plain_from = 0;
    for (size_t at = next_escape(valid, 0); at < valid.size(); at = next_escape(valid, at + 1)) {
        out.append(valid.data() + plain_from, at - plain_from);
        plain_from = at + 1;
        char escape[6];
        out.append(escape, write_escape(static_cast<unsigned char>(valid[at]), escape));
    }
    out.append(valid.data() + plain_from, valid.size() - plain_from);
}

static size_t escaped_size(std::string_view valid)
{
    size_t size = valid.size();
    char escape[6];
    for (size_t at = next_escape(valid, 0); at < valid.size(); at = next_escape(valid, at + 1))
        size += write_escape(static_cast<unsigned char>(valid[at]), escape) - 1;
    return size;
}

static bool is_plain_ascii(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

size_t plain_ascii_prefix(std::string_view text)
{
    size_t at = 0;
    for (; at + sizeof(util::ByteVector) <= text.size(); at += sizeof(util::ByteVector)) {
        util::ByteVector bytes = util::byte_vector_at(text.data() + at);
        if (util::any_byte_set((bytes < 0x20) | (bytes >= 0x80) | (bytes == '"') | (bytes == '\\')))
            break;
    }
    while (at < text.size() && is_plain_ascii(static_cast<unsigned char>(text[at])))
        ++at;
    return at;
}

void append_quoted(std::string& out, std::string_view text)
{
    out += '"';
    // The plain start is whole characters, so the rest is checked and
    // repaired on its own exactly as the whole text would be.
    size_t plain = plain_ascii_prefix(text);
    out.append(text.data(), plain);
    std::string_view rest = text.substr(plain);
    if (utf8::is_valid(rest))
        append_escaped(out, rest);
    else
        append_escaped(out, utf8::to_valid(rest));
    out += '"';
}

size_t quoted_size(std::string_view text)
{
    if (utf8::is_valid(text))
        return escaped_size(text) + 2;
    return escaped_size(utf8::to_valid(text)) + 2;
}

bool wrap_escaped_in_place(std::string& text, std::string_view before, std::string_view after)
{
    if (!utf8::is_valid(text))
        return false;
    size_t length = text.size();
    size_t escaped = escaped_size(text);
    size_t total = before.size() + escaped + after.size();
    if (total > text.capacity())
        return false;
    // The size given to the callback is not used: libstdc++ 12 passes the
    // capacity instead when the string grows.
    text.resize_and_overwrite(total, [&](char* out, size_t) {
        // From the end backwards: every byte's escaped form lands at or
        // after the byte itself, so what is still to be read is never
        // overwritten.
        char* write = out + before.size() + escaped;
        size_t end = length;
        while (auto at = previous_escape(out, end)) {
            size_t plain = end - (*at + 1);
            write -= plain;
            std::memmove(write, out + *at + 1, plain);
            char escape[6];
            size_t escape_length = write_escape(static_cast<unsigned char>(out[*at]), escape);
            write -= escape_length;
            std::memcpy(write, escape, escape_length);
            end = *at;
        }
        std::memmove(out + before.size(), out, end);
        std::memcpy(out, before.data(), before.size());
        std::memcpy(out + before.size() + escaped, after.data(), after.size());
        return total;
    });
    return true;
}

}
