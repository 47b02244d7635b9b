// Case mapping in the root locale, through ICU's C interface.
#include "util/unicode_case.h"

#include <gtest/gtest.h>

using namespace quoll;

TEST(UnicodeCase, MapsFullyInTheRootLocale)
{
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view upper;
        std::string_view lower;
    };
    const Case cases[] = {
        { "empty", "", "", "" },
        { "ASCII", "Get-Users", "GET-USERS", "get-users" },
        // One character becomes two, and the text grows.
        { "sharp s", "stra\xC3\x9F" "e", "STRASSE", "stra\xC3\x9F" "e" },
        // Root locale: dotted capital I lowers to i and a combining dot, not
        // to the Turkish dotless rule.
        { "dotted capital I", "\xC4\xB0", "\xC4\xB0", "i\xCC\x87" },
        { "Greek", "\xCE\xA3\xCE\xB1", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1" },
        { "outside the basic plane", "\xF0\x90\x90\xB7", "\xF0\x90\x90\x8F", "\xF0\x90\x90\xB7" },
        { "ill-formed bytes read as U+FFFD", "a\xFF" "b", "A\xEF\xBF\xBD" "B", "a\xEF\xBF\xBD" "b" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unicode_case::upper(c.text), c.upper);
        EXPECT_EQ(unicode_case::lower(c.text), c.lower);
    }
}
