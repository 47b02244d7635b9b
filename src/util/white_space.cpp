/*
 * Trims Unicode white space from both ends of UTF-8 text and tells whether anything else is left.
 * Each end is cut one whole character at a time: the byte length is found first, then the bytes
 * are checked and decoded, then the code point is tested. Nothing is copied, so a trimmed view is
 * valid only as long as the caller's bytes.
 */
#include "util/white_space.h"

#include "util/utf8.h"

namespace quoll::white_space {

// Unicode 15 PropList.txt, White_Space.
static bool is_white_space(char32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680
        || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F
        || cp == 0x3000;
}

static bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Judges by the lead byte's high bits alone; 0 means a continuation byte or 0xF8 and above. Leads
// such as 0xC0 pass here and are refused by the validity check in `decode_at`.
static size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 0;
}

// The code point of the `length` bytes at `at`, or nothing when they are not
// one well-formed UTF-8 sequence.
static bool decode_at(std::string_view text, size_t at, size_t length, char32_t& cp)
{
    auto lead = static_cast<unsigned char>(text[at]);
    // Validity alone is not enough: "ab" is valid UTF-8 of length 2 but two characters.
    if (length == 0 || sequence_length(lead) != length || !utf8::is_valid(text.substr(at, length)))
        return false;
    // The mask keeps the lead's payload bits. For C2 A0 it is 0xFF >> 3 = 0x1F, leaving 0x02; the
    // loop then gives (0x02 << 6) | 0x20 = 0xA0, the no-break space.
    cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (size_t i = 1; i < length; ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return true;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty()) {
        size_t length = sequence_length(static_cast<unsigned char>(text[0]));
        char32_t cp = 0;
        if (length == 0 || length > text.size() || !decode_at(text, 0, length, cp) || !is_white_space(cp))
            break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        size_t start = text.size() - 1;
        // Steps back over at most three continuation bytes, as a sequence has at most four. For a
        // trailing E3 80 80 it stops at E3, and three bytes decode to U+3000.
        while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        char32_t cp = 0;
        if (!decode_at(text, start, text.size() - start, cp) || !is_white_space(cp))
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

bool is_blank(std::string_view text)
{
    return trim(text).empty();
}

}
