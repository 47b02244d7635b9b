#include "util/path_text.h"

#include <gtest/gtest.h>

#include <string>

using quoll::util::has_separator_followed_by;

// Each case is shifted across the eight-byte words of the fast test, padded
// with bytes that sit next to separators and dots without being either
// (0x2E and 0x2F differ from '-' and '0' by one bit), so that a pair split
// between two words, or a near miss, is met at every offset.
TEST(PathText, SeparatorPairsAreFoundAtEveryOffset)
{
    struct Case {
        const char* text;
        bool followed_by_separator;
        bool followed_by_separator_or_dot;
    };
    const Case cases[] = {
        { "", false, false },
        { "/", false, false },
        { "a/b/c", false, false },
        { "a//b", true, true },
        { "a/./b", false, true },
        { "a/.hidden", false, true },
        { "a./b", false, false },
        { "a/b/", false, false },
        { "trailing/.", false, true },
        { "//", true, true },
        { "-0/-0.0/0-", false, false },
        { "\xAF\xAF/\xAE", false, false }, // high bits set over the two bytes
    };
    for (const auto& c : cases) {
        for (size_t pad = 0; pad < 17; ++pad) {
            for (const char* filler : { "x", "0", "-" }) {
                std::string text;
                for (size_t i = 0; i < pad; ++i)
                    text += filler;
                text += c.text;
                SCOPED_TRACE("\"" + text + "\"");
                EXPECT_EQ(has_separator_followed_by(text, false), c.followed_by_separator);
                EXPECT_EQ(has_separator_followed_by(text, true), c.followed_by_separator_or_dot);
                // And with text after it, so the pair is never only at the end.
                text += std::string(pad, 'y');
                EXPECT_EQ(has_separator_followed_by(text, false), c.followed_by_separator);
                EXPECT_EQ(has_separator_followed_by(text, true), c.followed_by_separator_or_dot);
            }
        }
    }
}
