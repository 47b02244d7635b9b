#include "util/json_string.h"

#include "util/utf8.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <string_view>

namespace quoll::json_string {
namespace {

using namespace std::string_view_literals;

// What the JSON library writes for a text, invalid UTF-8 replaced.
std::string library_quoted(std::string_view text)
{
    return nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Texts with every kind of escape, long plain runs on both sides of a word
// boundary, non-ASCII and invalid UTF-8 (a lone continuation byte, a cut
// sequence, an overlong form, a surrogate).
const std::string_view TEXTS[] = {
    "",
    "plain",
    "\"quoted\" and back\\slash",
    "\b\f\n\r\t and \x01\x1f and \x7f"sv,
    "nul \0 inside"sv,
    "caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8",
    "0123456789abcdef\"0123456789abcdef\n0123456789abcdef",
    "\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"",
    "abcdefg\"",
    "\"abcdefgh",
    "lone \x80 continuation",
    "cut \xE2\x82",
    "overlong \xC0\xAF",
    "surrogate \xED\xA0\x80",
};

TEST(JsonString, QuotesAsTheJsonLibraryDoes)
{
    for (auto text : TEXTS) {
        SCOPED_TRACE(std::string(text));
        std::string quoted;
        append_quoted(quoted, text);
        EXPECT_EQ(quoted, library_quoted(text));
        EXPECT_EQ(quoted_size(text), quoted.size());
    }
    std::mt19937 random(8259);
    static constexpr std::string_view BYTES = "\"\\\n\x01\x1f\x7f\x80\xBF\xC3\xA9\xE2\xF0\xED\xA0 abcXYZ"sv;
    for (int round = 0; round < 20000; ++round) {
        std::string text(random() % 40, ' ');
        for (char& byte : text)
            byte = BYTES[random() % BYTES.size()];
        std::string quoted;
        append_quoted(quoted, text);
        ASSERT_EQ(quoted, library_quoted(text)) << testing::PrintToString(text);
        ASSERT_EQ(quoted_size(text), quoted.size());
    }
}

TEST(JsonString, TheFirstByteNeedingCareAfterAPlainRunIsFoundAtEveryOffset)
{
    // Plain runs are skipped sixteen bytes at a time: a byte that needs an
    // escape or is not ASCII must be met wherever it falls in such a block.
    for (std::string_view special : { "\""sv, "\\"sv, "\n"sv, "\x1f"sv, "\xC3\xA9"sv, "\x80"sv, "\xFF"sv }) {
        for (size_t offset = 0; offset < 40; ++offset) {
            std::string text = std::string(offset, 'a') + std::string(special) + std::string(20, 'b');
            SCOPED_TRACE(testing::PrintToString(text));
            EXPECT_EQ(plain_ascii_prefix(text), offset);
            std::string quoted;
            append_quoted(quoted, text);
            EXPECT_EQ(quoted, library_quoted(text));
        }
    }
    EXPECT_EQ(plain_ascii_prefix(std::string(37, '~')), 37u);
    EXPECT_EQ(plain_ascii_prefix("\x7f\x7f"sv), 2u);
}

TEST(JsonString, WrapsAnEscapedTextInItsOwnStorage)
{
    for (auto text : TEXTS) {
        SCOPED_TRACE(std::string(text));
        std::string quoted;
        append_quoted(quoted, text);
        std::string expected = "{\"data\":" + quoted + ",\"binary\":false}";

        std::string roomy(text);
        roomy.reserve(expected.size());
        const char* storage = roomy.data();
        bool wrapped = wrap_escaped_in_place(roomy, "{\"data\":\"", "\",\"binary\":false}");
        if (!utf8::is_valid(text)) {
            // Invalid text is left for the copying path, which replaces it.
            EXPECT_FALSE(wrapped);
            EXPECT_EQ(roomy, text);
            continue;
        }
        ASSERT_TRUE(wrapped);
        EXPECT_EQ(roomy, expected);
        EXPECT_EQ(roomy.data(), storage);
    }
}

TEST(JsonString, LeavesATextWithoutRoomUnchanged)
{
    std::string text(100, '"');
    text.shrink_to_fit();
    std::string before = text;
    EXPECT_FALSE(wrap_escaped_in_place(text, "[\"", "\"]"));
    EXPECT_EQ(text, before);
}

}
}
