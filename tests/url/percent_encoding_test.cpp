#include "url/percent_encoding.h"

#include <gtest/gtest.h>
#include <string>

using quoll::url::EncodeSet;
namespace url = quoll::url;

// Which printable ASCII characters each set escapes, written out in full so a
// set that grows or shrinks by one character fails here.
TEST(PercentEncode, EachSetEscapesExactlyItsPrintableCharacters)
{
    const struct {
        const char* name;
        EncodeSet set;
        std::string escaped;
    } cases[] = {
        { "C0 control", EncodeSet::C0Control, "" },
        { "fragment", EncodeSet::Fragment, " \"<>`" },
        { "query", EncodeSet::Query, " \"#<>" },
        { "special-query", EncodeSet::SpecialQuery, " \"#'<>" },
        { "path", EncodeSet::Path, " \"#<>?^`{}" },
        { "userinfo", EncodeSet::Userinfo, " \"#/:;<=>?@[\\]^`{|}" },
        { "component", EncodeSet::Component, " \"#$%&+,/:;<=>?@[\\]^`{|}" },
        { "form-urlencoded", EncodeSet::FormUrlencoded, " !\"#$%&'()+,/:;<=>?@[\\]^`{|}~" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string escaped;
        for (char ch = 0x20; ch <= 0x7E; ++ch) {
            std::string encoded = url::percent_encode(std::string(1, ch), c.set);
            if (encoded != std::string(1, ch))
                escaped += ch;
        }
        EXPECT_EQ(escaped, c.escaped);
        // Controls, DEL and every non-ASCII byte are escaped by every set.
        EXPECT_EQ(url::percent_encode(std::string("\0\x1f\x7f", 3), c.set), "%00%1F%7F");
        EXPECT_EQ(url::percent_encode("\u00e9\U0001F600", c.set), "%C3%A9%F0%9F%98%80");
    }
}

TEST(PercentEncode, UpperCaseHexAndSpaceAsPercentTwenty)
{
    EXPECT_EQ(url::percent_encode("a b", EncodeSet::FormUrlencoded), "a%20b");
    EXPECT_EQ(url::percent_encode("\xfe\xff", EncodeSet::C0Control), "%FE%FF");
    EXPECT_EQ(url::percent_encode("", EncodeSet::Component), "");
}

TEST(PercentDecode, DecodesOnlyWellFormedEscapes)
{
    const struct {
        const char* name;
        std::string input;
        std::string output;
    } cases[] = {
        { "letter", "%41", "A" },
        { "lower-case hex", "%e2%82%ac", "\u20ac" },
        { "upper-case hex", "%E2%82%AC", "\u20ac" },
        { "one digit at the end", "%4", "%4" },
        { "bare percent at the end", "100%", "100%" },
        { "not hex", "%zz%g1", "%zz%g1" },
        { "percent before an escape", "%%41", "%A" },
        { "escaped percent is not decoded twice", "%2541", "%41" },
        { "NUL byte", "a%00b", std::string("a\0b", 3) },
        { "bytes that are not UTF-8 pass through", "%FF%C3", "\xff\xc3" },
        { "plus is not a space", "a+b", "a+b" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(url::percent_decode(c.input), c.output);
    }
}
