#include "util/path_text.h"

#include <cstdint>
#include <cstring>

namespace quoll::util {

static constexpr uint64_t EACH_BYTE = 0x0101010101010101ull;
static constexpr uint64_t LOW_BITS = 0x7F7F7F7F7F7F7F7Full;

// The high bit of each byte of `word` that equals `byte`, and no other bit:
// the exact form of the word trick, with no borrow from one byte to the next.
static uint64_t bytes_equal(uint64_t word, unsigned char byte)
{
    uint64_t differ = word ^ (EACH_BYTE * byte);
    return ~(((differ & LOW_BITS) + LOW_BITS) | differ | LOW_BITS);
}

static uint64_t word_at(std::string_view text, size_t at)
{
    uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    return word;
}

bool has_separator_followed_by(std::string_view text, bool or_dot)
{
    size_t at = 0;
    // Byte k of each word is text[at + k] and the byte after it, whatever
    // the machine's byte order.
    for (; at + sizeof(uint64_t) + 1 <= text.size(); at += sizeof(uint64_t)) {
        uint64_t next = word_at(text, at + 1);
        uint64_t follower = bytes_equal(next, '/') | (or_dot ? bytes_equal(next, '.') : 0);
        if ((bytes_equal(word_at(text, at), '/') & follower) != 0)
            return true;
    }
    for (; at + 1 < text.size(); ++at)
        if (text[at] == '/' && (text[at + 1] == '/' || (or_dot && text[at + 1] == '.')))
            return true;
    return false;
}

}
