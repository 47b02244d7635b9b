#pragma once

#include <string>
#include <string_view>

namespace quoll::utf8 {

// Strict UTF-8 (RFC 3629): no overlongs, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid(std::string_view bytes);

// Returns the text with every maximal invalid subsequence replaced by U+FFFD,
// the way the Encoding Standard's decoder does.
[[nodiscard]] std::string to_valid(std::string_view bytes);

// Appends the UTF-8 form of a code point (which must be a scalar value).
void append_code_point(std::string& out, char32_t code_point);

// How many bytes at the end of `bytes` begin a valid sequence that the text
// cuts short (0 to 3): what a decoder of a stream must hold back until the
// next piece arrives.
[[nodiscard]] size_t incomplete_tail(std::string_view bytes);

// Decodes a byte stream that arrives in pieces of any size as one continuous
// text: a character split between two pieces comes out whole with the second
// one, and every invalid sequence becomes U+FFFD exactly as `to_valid` of the
// whole stream would have it.
class StreamDecoder {
public:
    // Appends the text of `piece` to `out`, holding back a cut-short character.
    void decode(std::string_view piece, std::string& out);

private:
    std::string m_held; // at most 3 bytes: the start of a character
};

}
