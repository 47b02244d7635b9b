/*
 * Checks the base64 encoder and decoder against fixed tables and against random bytes. One table
 * pairs bytes with their text and drives encoding, decoding and, for its standard padded rows,
 * in-place encoding, so a row added there is tested in each of these ways. A second table pairs
 * malformed text with the error code and offset that decoding must report. The random tests start
 * from a fixed seed, so a failure comes back on the next run.
 */
#include "util/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace quoll::base64 {
namespace {

using namespace std::string_view_literals;

// The views point into string literals, which last as long as the program. A literal turned into a
// view without the sv suffix ends at its first zero byte, so a row whose bytes contain one needs
// the suffix: four zero bytes would otherwise be tested as empty input.
struct EncodeCase {
    const char* name;
    std::string_view bytes;
    Alphabet alphabet;
    Padding padding;
    std::string_view encoded;
};

// RFC 4648 §10 test vectors, with and without padding, and bytes whose
// encoding uses the two characters where the alphabets differ.
constexpr EncodeCase ENCODE_CASES[] = {
    { "empty", "", Alphabet::Standard, Padding::With, "" },
    { "f", "f", Alphabet::Standard, Padding::With, "Zg==" },
    { "fo", "fo", Alphabet::Standard, Padding::With, "Zm8=" },
    { "foo", "foo", Alphabet::Standard, Padding::With, "Zm9v" },
    { "foob", "foob", Alphabet::Standard, Padding::With, "Zm9vYg==" },
    { "fooba", "fooba", Alphabet::Standard, Padding::With, "Zm9vYmE=" },
    { "foobar", "foobar", Alphabet::Standard, Padding::With, "Zm9vYmFy" },
    { "f unpadded", "f", Alphabet::Standard, Padding::Without, "Zg" },
    { "fo unpadded", "fo", Alphabet::Standard, Padding::Without, "Zm8" },
    { "foobar unpadded", "foobar", Alphabet::Standard, Padding::Without, "Zm9vYmFy" },
    { "plus and slash", "\xfb\xff\xbf", Alphabet::Standard, Padding::With, "+/+/" },
    { "minus and underscore", "\xfb\xff\xbf", Alphabet::UrlSafe, Padding::With, "-_-_" },
    { "url-safe unpadded", "\xfb\xff", Alphabet::UrlSafe, Padding::Without, "-_8" },
    { "url-safe padded", "\xfb\xff", Alphabet::UrlSafe, Padding::With, "-_8=" },
    { "nul bytes", "\0\0\0\0"sv, Alphabet::Standard, Padding::With, "AAAAAA==" },
};

TEST(Base64, EncodesPublishedVectorsAndBothAlphabets)
{
    for (const auto& c : ENCODE_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.bytes, c.alphabet, c.padding), c.encoded);
    }
}

TEST(Base64, DecodesWhatItEncodes)
{
    for (const auto& c : ENCODE_CASES) {
        SCOPED_TRACE(c.name);
        // Decoding has to be told the same alphabet and padding as the row was encoded with, since
        // both are strict: "Zg" is an error where padding is expected.
        auto decoded = decode(c.encoded, c.alphabet, c.padding);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
        EXPECT_EQ(*decoded, c.bytes);
    }
}

TEST(Base64, RoundTripsRandomBytesInEveryMode)
{
    std::mt19937 random(4648);
    for (int round = 0; round < 500; ++round) {
        // Lengths run from 0 to 39, which takes in empty input and each possible size of the last
        // group: three, two or one byte.
        std::string bytes(random() % 40, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random() & 0xFF);
        for (auto alphabet : { Alphabet::Standard, Alphabet::UrlSafe }) {
            for (auto padding : { Padding::With, Padding::Without }) {
                std::string encoded = encode(bytes, alphabet, padding);
                // Padded text is a multiple of four characters long. Unpadded text is so only when
                // no partial group is left: 3 bytes give 4 characters, but 4 bytes give 6.
                EXPECT_EQ(encoded.size() % 4 == 0, padding == Padding::With || bytes.size() % 3 == 0);
                auto decoded = decode(encoded, alphabet, padding);
                ASSERT_TRUE(decoded.has_value()) << encoded;
                EXPECT_EQ(*decoded, bytes);
            }
        }
    }
}

TEST(Base64, EncodesInPlaceAsEncodeDoes)
{
    for (const auto& c : ENCODE_CASES) {
        // The in-place form takes no alphabet or padding and writes standard padded text, so the
        // other rows have no counterpart here.
        if (c.alphabet != Alphabet::Standard || c.padding != Padding::With)
            continue;
        SCOPED_TRACE(c.name);
        std::string text(c.bytes);
        encode_in_place(text);
        EXPECT_EQ(text, c.encoded);
    }
    // Every length's last group, with and without room to spare: with room
    // the text takes the bytes' own storage.
    std::mt19937 random(4648);
    for (size_t length = 0; length < 200; ++length) {
        std::string bytes(length, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random() & 0xFF);
        for (bool roomy : { false, true }) {
            SCOPED_TRACE(std::to_string(length) + (roomy ? " with room" : " without room"));
            std::string text = bytes;
            // This is enough for each length tried, as the text needs four characters for each
            // started group of three bytes: 1 byte needs 4 and gets 6, 199 bytes need 268 and get
            // 402.
            if (roomy)
                text.reserve(length * 2 + 4);
            // Taken after the reserve, which may itself move the string. Without room the address
            // is not compared, because growing may move the text.
            const char* storage = text.data();
            encode_in_place(text);
            EXPECT_EQ(text, encode(bytes));
            if (roomy) {
                EXPECT_EQ(text.data(), storage);
            }
        }
    }
}

// The offset counts characters from zero. For a wrong length it is the length of the text, for bad
// padding the first '=', and for non-zero trailing bits the last character before any padding.
struct DecodeErrorCase {
    const char* name;
    std::string_view text;
    Alphabet alphabet;
    Padding padding;
    DecodeError::Code code;
    size_t offset;
};

// Trailing bits are those of the last character that fill no byte. In "Zh==" the 'h' is 33, or
// 100001: two bits complete the byte and the remaining 0001 must be zero, as they are in "Zg==".
// In "Zm9" the '9' is 61, or 111101, and its last two bits are left over.
constexpr DecodeErrorCase DECODE_ERROR_CASES[] = {
    { "character outside any alphabet", "Zm9*", Alphabet::Standard, Padding::With, DecodeError::Code::InvalidCharacter, 3 },
    { "white space", "Zm9v Yg=", Alphabet::Standard, Padding::With, DecodeError::Code::InvalidCharacter, 4 },
    { "line break in unpadded text", "Zm9v\nYmF", Alphabet::Standard, Padding::Without, DecodeError::Code::InvalidCharacter, 4 },
    { "url-safe character in standard text", "-_8=", Alphabet::Standard, Padding::With, DecodeError::Code::InvalidCharacter, 0 },
    { "standard character in url-safe text", "+/8", Alphabet::UrlSafe, Padding::Without, DecodeError::Code::InvalidCharacter, 0 },
    { "missing padding", "Zg", Alphabet::Standard, Padding::With, DecodeError::Code::InvalidLength, 2 },
    { "short padding", "Zg=", Alphabet::Standard, Padding::With, DecodeError::Code::InvalidLength, 3 },
    { "three pads", "Z===", Alphabet::Standard, Padding::With, DecodeError::Code::InvalidPadding, 1 },
    { "padding in the middle", "Zg==Zg==", Alphabet::Standard, Padding::With, DecodeError::Code::InvalidPadding, 2 },
    { "padding where none is allowed", "Zg==", Alphabet::Standard, Padding::Without, DecodeError::Code::InvalidPadding, 2 },
    { "one leftover character", "Zm9vY", Alphabet::Standard, Padding::Without, DecodeError::Code::InvalidLength, 5 },
    { "a whole quantum of padding", "Zm9v====", Alphabet::Standard, Padding::With, DecodeError::Code::InvalidPadding, 4 },
    { "non-zero bits after one byte", "Zh==", Alphabet::Standard, Padding::With, DecodeError::Code::NonZeroTrailingBits, 1 },
    { "non-zero bits after two bytes", "Zm9", Alphabet::Standard, Padding::Without, DecodeError::Code::NonZeroTrailingBits, 2 },
};

TEST(Base64, RejectsMalformedText)
{
    for (const auto& c : DECODE_ERROR_CASES) {
        SCOPED_TRACE(c.name);
        auto decoded = decode(c.text, c.alphabet, c.padding);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().code, c.code);
        EXPECT_EQ(decoded.error().offset, c.offset);
        // Only the number is looked for, so the wording of the message can change freely.
        EXPECT_NE(decoded.error().message().find(std::to_string(c.offset)), std::string::npos);
    }
}

}
}
