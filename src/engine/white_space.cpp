#include "engine/white_space_internal.h"

#include "util/utf8.h"

#include <optional>

namespace quoll::script_trust {

// Unicode White_Space (PropList.txt).
static bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The byte length of the UTF-8 sequence a lead byte opens, 0 for a byte that
// opens none.
static size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >> 5 == 0x6)
        return 2;
    if (lead >> 4 == 0xE)
        return 3;
    if (lead >> 3 == 0x1E)
        return 4;
    return 0;
}

static char32_t decode(std::string_view sequence)
{
    auto const lead = static_cast<unsigned char>(sequence[0]);
    char32_t c = sequence.size() == 1 ? lead : sequence.size() == 2 ? lead & 0x1F : sequence.size() == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t i = 1; i < sequence.size(); ++i)
        c = (c << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
    return c;
}

// The length of the whitespace code point at the start of `text`, or 0.
static size_t leading_white_space(std::string_view text)
{
    size_t const length = sequence_length(static_cast<unsigned char>(text[0]));
    if (length == 0 || length > text.size() || !utf8::is_valid(text.substr(0, length)))
        return 0;
    return is_white_space(decode(text.substr(0, length))) ? length : 0;
}

// The length of the whitespace code point at the end of `text`, or 0.
static size_t trailing_white_space(std::string_view text)
{
    // A code point is at most four bytes; find where the last one starts.
    for (size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        auto const tail = text.substr(text.size() - length);
        if (sequence_length(static_cast<unsigned char>(tail[0])) != length)
            continue;
        if (!utf8::is_valid(tail))
            return 0;
        return is_white_space(decode(tail)) ? length : 0;
    }
    return 0;
}

std::string_view trim_white_space(std::string_view text)
{
    while (!text.empty()) {
        size_t const length = leading_white_space(text);
        if (length == 0)
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        size_t const length = trailing_white_space(text);
        if (length == 0)
            break;
        text.remove_suffix(length);
    }
    return text;
}

}
