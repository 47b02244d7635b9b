#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace quoll::base64 {

// RFC 4648 §4 (the base64 alphabet, "+" and "/") or §5 (the URL- and
// filename-safe alphabet, "-" and "_").
enum class Alphabet {
    Standard,
    UrlSafe,
};

// With: the encoded text is padded with "=" to a multiple of four characters
// (RFC 4648 §3.2), and the decoder requires exactly that padding.
// Without: no "=" is written, and the decoder rejects any "=".
enum class Padding {
    With,
    Without,
};

struct DecodeError {
    enum class Code {
        InvalidCharacter,
        InvalidLength,
        InvalidPadding,
        NonZeroTrailingBits,
    };
    Code code;
    // Byte offset in the decoded text where the fault lies (for InvalidLength, the text's length).
    size_t offset = 0;

    [[nodiscard]] std::string message() const;
};

// Encodes arbitrary bytes.
[[nodiscard]] std::string encode(std::string_view bytes, Alphabet alphabet = Alphabet::Standard,
    Padding padding = Padding::With);

// `encode(bytes)` (standard alphabet, padded) written over `bytes` itself:
// no second buffer when its capacity already has room for the text, which
// is a third longer.
void encode_in_place(std::string& bytes);

// Decodes strictly: no white space or line breaks, no characters of the other
// alphabet, padding exactly as `padding` asks, and the unused low bits of the last
// character zero, so that every byte string has one accepted encoding
// (RFC 4648 §3.3 and §3.5 allow a decoder to reject all of these).
[[nodiscard]] std::expected<std::string, DecodeError> decode(std::string_view text,
    Alphabet alphabet = Alphabet::Standard, Padding padding = Padding::With);

}
