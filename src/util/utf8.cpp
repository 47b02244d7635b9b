#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace quoll::utf8 {

// Length of the valid sequence starting at `at`, or 0 when it is invalid.
// On failure `consumed` says how many bytes form the maximal invalid prefix.
static size_t valid_sequence_length(std::string_view bytes, size_t at, size_t& consumed)
{
    auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    uint8_t lead = byte(at);
    consumed = 1;
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size())
            return 0;
        uint8_t next = byte(at + i);
        uint8_t min = i == 1 ? low : 0x80;
        uint8_t max = i == 1 ? high : 0xBF;
        if (next < min || next > max)
            return 0;
        consumed = i + 1;
    }
    return length;
}

// True when the eight bytes at `at` are all ASCII, tested as one word.
static bool is_ascii_word(std::string_view bytes, size_t at)
{
    uint64_t word;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    return (word & 0x8080808080808080ull) == 0;
}

bool is_valid(std::string_view bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        // Bodies are mostly ASCII: skip it a word at a time.
        while (at + 8 <= bytes.size() && is_ascii_word(bytes, at))
            at += 8;
        if (at >= bytes.size())
            break;
        if (static_cast<uint8_t>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        size_t consumed = 0;
        size_t length = valid_sequence_length(bytes, at, consumed);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

std::string to_valid(std::string_view bytes)
{
    if (is_valid(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    size_t at = 0;
    while (at < bytes.size()) {
        size_t consumed = 0;
        size_t length = valid_sequence_length(bytes, at, consumed);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            at += consumed;
            continue;
        }
        out.append(bytes.substr(at, length));
        at += length;
    }
    return out;
}

void append_code_point(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

size_t incomplete_tail(std::string_view bytes)
{
    // A sequence is at most four bytes long, so only the last three can
    // start one that the end cuts short.
    size_t first = bytes.size() > 3 ? bytes.size() - 3 : 0;
    for (size_t at = bytes.size(); at > first;) {
        --at;
        uint8_t byte = static_cast<uint8_t>(bytes[at]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: the start lies further back
        // Only C2 to F4 start a sequence of more than one byte.
        if (byte < 0xC2 || byte > 0xF4)
            return 0;
        size_t consumed = 0;
        if (valid_sequence_length(bytes, at, consumed) != 0)
            return 0;
        // Invalid only because the bytes ran out: a valid prefix.
        return at + consumed == bytes.size() ? bytes.size() - at : 0;
    }
    return 0;
}

void StreamDecoder::decode(std::string_view piece, std::string& out)
{
    std::string joined;
    std::string_view bytes = piece;
    if (!m_held.empty()) {
        joined = std::move(m_held);
        joined.append(piece);
        bytes = joined;
    }
    size_t held = incomplete_tail(bytes);
    std::string_view complete = bytes.substr(0, bytes.size() - held);
    if (is_valid(complete))
        out.append(complete);
    else
        out += to_valid(complete);
    m_held.assign(bytes.substr(bytes.size() - held));
}

}
