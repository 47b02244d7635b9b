#include "util/utf8.h"

#include <gtest/gtest.h>

namespace utf8 = quoll::utf8;

TEST(Utf8, ValidityAtEveryOffsetOfTheAsciiFastPath)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool valid;
        std::string repaired;
    };
    const Case cases[] = {
        { "empty", "", true, "" },
        { "ascii", "plain ascii text", true, "plain ascii text" },
        { "two-byte", "caf\xC3\xA9", true, "caf\xC3\xA9" },
        { "four-byte", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80" },
        { "overlong slash", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "above U+10FFFF", "\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" },
        { "truncated at the end", "ab\xE2\x82", false, "ab\xEF\xBF\xBD" },
        { "lone continuation", "a\x80z", false, "a\xEF\xBF\xBDz" },
    };
    // Shift each case across an eight-byte boundary of ASCII padding, where
    // the word-at-a-time scan hands over to the byte-wise one.
    for (const auto& c : cases) {
        for (size_t pad = 0; pad < 17; ++pad) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(pad) + " bytes");
            std::string padding(pad, 'x');
            EXPECT_EQ(utf8::is_valid(padding + c.bytes + padding), c.valid);
            EXPECT_EQ(utf8::to_valid(padding + c.bytes + padding), padding + c.repaired + padding);
        }
    }
}
