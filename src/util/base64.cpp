#include "util/base64.h"

#include <array>
#include <cstdint>
#include <utility>

namespace quoll::base64 {

// RFC 4648 Table 1 and Table 2.
static constexpr std::string_view STANDARD_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static constexpr std::string_view URL_SAFE_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Marks a byte that is not in the alphabet in a decoding table.
static constexpr uint8_t NOT_IN_ALPHABET = 0xFF;

static constexpr std::string_view characters_of(Alphabet alphabet)
{
    switch (alphabet) {
    case Alphabet::Standard:
        return STANDARD_ALPHABET;
    case Alphabet::UrlSafe:
        return URL_SAFE_ALPHABET;
    }
    std::unreachable();
}

static constexpr std::array<uint8_t, 256> decoding_table(std::string_view characters)
{
    std::array<uint8_t, 256> table {};
    table.fill(NOT_IN_ALPHABET);
    for (size_t value = 0; value < characters.size(); ++value)
        table[static_cast<uint8_t>(characters[value])] = static_cast<uint8_t>(value);
    return table;
}

static constexpr std::array<uint8_t, 256> STANDARD_DECODING = decoding_table(STANDARD_ALPHABET);
static constexpr std::array<uint8_t, 256> URL_SAFE_DECODING = decoding_table(URL_SAFE_ALPHABET);

static const std::array<uint8_t, 256>& decoding_table_of(Alphabet alphabet)
{
    switch (alphabet) {
    case Alphabet::Standard:
        return STANDARD_DECODING;
    case Alphabet::UrlSafe:
        return URL_SAFE_DECODING;
    }
    std::unreachable();
}

std::string DecodeError::message() const
{
    std::string at = std::to_string(offset);
    switch (code) {
    case Code::InvalidCharacter:
        return "The base64 text has a character outside its alphabet at offset " + at + ".";
    case Code::InvalidLength:
        return "The base64 text has " + at + " characters, a length no encoding produces; it may be cut short.";
    case Code::InvalidPadding:
        return "The base64 text has misplaced or missing \"=\" padding at offset " + at + ".";
    case Code::NonZeroTrailingBits:
        return "The base64 text's last character at offset " + at
            + " carries bits beyond the encoded bytes; it was not written by a conforming encoder.";
    }
    std::unreachable();
}

std::string encode(std::string_view bytes, Alphabet alphabet, Padding padding)
{
    std::string_view characters = characters_of(alphabet);
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])); };

    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t whole_groups = bytes.size() / 3;
    // Written in place: large binary payloads are encoded in one go, and a
    // capacity check per character would cost as much as the encoding.
    // The size given to the callback is not used: libstdc++ 12 may pass the
    // capacity instead.
    out.resize_and_overwrite(whole_groups * 4, [&](char* at, size_t) {
        for (size_t i = 0; i < whole_groups * 3; i += 3, at += 4) {
            uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
            at[0] = characters[group >> 18 & 0x3F];
            at[1] = characters[group >> 12 & 0x3F];
            at[2] = characters[group >> 6 & 0x3F];
            at[3] = characters[group & 0x3F];
        }
        return whole_groups * 4;
    });
    size_t i = whole_groups * 3;

    // RFC 4648 §4: a final quantum of one or two bytes gives two or three
    // characters, zero-filled on the right, then padding to four.
    size_t remaining = bytes.size() - i;
    if (remaining == 0)
        return out;
    uint32_t group = byte(i) << 16 | (remaining == 2 ? byte(i + 1) << 8 : 0);
    out += characters[group >> 18 & 0x3F];
    out += characters[group >> 12 & 0x3F];
    if (remaining == 2)
        out += characters[group >> 6 & 0x3F];
    if (padding == Padding::With)
        out.append(3 - remaining, '=');
    return out;
}

void encode_in_place(std::string& bytes)
{
    size_t length = bytes.size();
    size_t whole_groups = length / 3;
    size_t remaining = length % 3;
    size_t encoded_length = (whole_groups + (remaining == 0 ? 0 : 1)) * 4;
    bytes.resize_and_overwrite(encoded_length, [&](char* text, size_t) {
        auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(text[i])); };
        // From the end backwards: group i's characters land at 4i, at or
        // after its own bytes at 3i and beyond every earlier group's, so
        // each group is read before anything overwrites it.
        if (remaining != 0) {
            size_t from = whole_groups * 3;
            uint32_t group = byte(from) << 16 | (remaining == 2 ? byte(from + 1) << 8 : 0);
            char* at = text + whole_groups * 4;
            at[0] = STANDARD_ALPHABET[group >> 18 & 0x3F];
            at[1] = STANDARD_ALPHABET[group >> 12 & 0x3F];
            at[2] = remaining == 2 ? STANDARD_ALPHABET[group >> 6 & 0x3F] : '=';
            at[3] = '=';
        }
        for (size_t i = whole_groups; i-- > 0;) {
            uint32_t group = byte(3 * i) << 16 | byte(3 * i + 1) << 8 | byte(3 * i + 2);
            char* at = text + 4 * i;
            at[0] = STANDARD_ALPHABET[group >> 18 & 0x3F];
            at[1] = STANDARD_ALPHABET[group >> 12 & 0x3F];
            at[2] = STANDARD_ALPHABET[group >> 6 & 0x3F];
            at[3] = STANDARD_ALPHABET[group & 0x3F];
        }
        return encoded_length;
    });
}

// Splits a padded text into its characters proper, checking the "=" run at its end.
static std::expected<std::string_view, DecodeError> strip_padding(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::unexpected(DecodeError { DecodeError::Code::InvalidLength, text.size() });
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::string_view body = text.substr(0, text.size() - padding);
    // Any further "=" is a third pad or padding in the middle.
    if (size_t stray = body.find('='); stray != std::string_view::npos)
        return std::unexpected(DecodeError { DecodeError::Code::InvalidPadding, stray });
    return body;
}

std::expected<std::string, DecodeError> decode(std::string_view text, Alphabet alphabet, Padding padding)
{
    std::string_view body = text;
    if (padding == Padding::With) {
        auto stripped = strip_padding(text);
        if (!stripped)
            return std::unexpected(stripped.error());
        body = *stripped;
    }
    // One leftover character holds only six bits, not a whole byte.
    if (body.size() % 4 == 1)
        return std::unexpected(DecodeError { DecodeError::Code::InvalidLength, text.size() });

    const auto& table = decoding_table_of(alphabet);
    std::string out;
    out.reserve(body.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    int bit_count = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        uint8_t value = table[static_cast<uint8_t>(body[i])];
        if (value == NOT_IN_ALPHABET) {
            auto code = body[i] == '=' ? DecodeError::Code::InvalidPadding : DecodeError::Code::InvalidCharacter;
            return std::unexpected(DecodeError { code, i });
        }
        bits = (bits << 6 | value) & 0xFFF;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out += static_cast<char>(bits >> bit_count & 0xFF);
        }
    }
    // RFC 4648 §3.5: the pad bits of the last character must be zero.
    if (bit_count > 0 && (bits & ((1u << bit_count) - 1)) != 0)
        return std::unexpected(DecodeError { DecodeError::Code::NonZeroTrailingBits, body.size() - 1 });
    return out;
}

}
