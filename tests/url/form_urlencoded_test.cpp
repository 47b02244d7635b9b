#include "url/form_urlencoded.h"

#include <gtest/gtest.h>
#include <string>

using quoll::url::FormPairs;
using quoll::url::Url;
namespace url = quoll::url;

TEST(FormUrlencodedParser, SplitsDecodesAndRepairs)
{
    const struct {
        const char* name;
        std::string input;
        FormPairs pairs;
    } cases[] = {
        { "empty input", "", {} },
        { "empty pieces are skipped", "&&a=1&&", { { "a", "1" } } },
        { "no equals sign gives an empty value", "flag", { { "flag", "" } } },
        { "only the first equals sign splits", "a==b=c", { { "a", "=b=c" } } },
        { "empty name", "=v", { { "", "v" } } },
        { "plus is a space, escaped plus is not", "a+b=%2B+", { { "a b", "+ " } } },
        { "escapes decode before UTF-8", "%C3%A9=%E2%82%AC", { { "\u00e9", "\u20ac" } } },
        { "invalid escaped UTF-8 becomes U+FFFD", "%FF=%C3", { { "\ufffd", "\ufffd" } } },
        { "invalid raw UTF-8 becomes U+FFFD", "\xfe=1", { { "\ufffd", "1" } } },
        { "a byte order mark is kept", "\xef\xbb\xbf" "a=b", { { "\ufeff" "a", "b" } } },
        { "repeated names stay in order", "a=2&b=1&a=1", { { "a", "2" }, { "b", "1" }, { "a", "1" } } },
        { "malformed escapes stay", "%zz=%", { { "%zz", "%" } } },
        { "NUL escapes decode", "%00=x", { { std::string(1, '\0'), "x" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(url::parse_form_urlencoded(c.input), c.pairs);
    }
}

TEST(FormUrlencodedSerializer, EncodesEveryByteButTheSafeFew)
{
    const struct {
        const char* name;
        FormPairs pairs;
        std::string output;
    } cases[] = {
        { "no pairs", {}, "" },
        { "empty name and value", { { "", "" } }, "=" },
        { "space becomes plus", { { "a b", "c d" } }, "a+b=c+d" },
        { "the four safe symbols stay", { { "*-._", "~!'()" } }, "*-._=%7E%21%27%28%29" },
        { "separators are escaped", { { "a&b=c", "+%#?/" } }, "a%26b%3Dc=%2B%25%23%3F%2F" },
        { "UTF-8 with upper-case hex", { { "\u00e9", "\U0001F600" } }, "%C3%A9=%F0%9F%98%80" },
        { "invalid UTF-8 is written as U+FFFD", { { "\xff", "ok" } }, "%EF%BF%BD=ok" },
        { "pairs joined by ampersands", { { "a", "1" }, { "b", "" }, { "", "3" } }, "a=1&b=&=3" },
        { "newlines are escaped, not normalized", { { "t", "a\r\nb" } }, "t=a%0D%0Ab" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(url::serialize_form_urlencoded(c.pairs), c.output);
    }
}

TEST(FormUrlencoded, SerializedPairsParseBackUnchanged)
{
    const FormPairs pairs = {
        { "api_key", "abc+/=" }, { "q", "a b&c=d" }, { "", "" }, { "\u00e9\u20ac", "%41" }, { "x", "\t\n" },
    };
    EXPECT_EQ(url::parse_form_urlencoded(url::serialize_form_urlencoded(pairs)), pairs);
}

TEST(SearchParams, ReadsTheQueryAndWritesItBack)
{
    auto parsed = Url::parse("https://h/p?key=sec%20ret&b=1#frag");
    ASSERT_TRUE(parsed);
    auto pairs = url::search_params(*parsed);
    ASSERT_EQ(pairs, (FormPairs { { "key", "sec ret" }, { "b", "1" } }));

    pairs[0].second = "***";
    url::set_search_params(*parsed, pairs);
    EXPECT_EQ(parsed->href(), "https://h/p?key=***&b=1#frag");
}

TEST(SearchParams, AnEmptyListRemovesTheQuery)
{
    const char* inputs[] = { "http://h/p?#f", "http://h/p?&&#f", "http://h/p#f" };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        auto parsed = Url::parse(input);
        ASSERT_TRUE(parsed);
        url::set_search_params(*parsed, url::search_params(*parsed));
        EXPECT_EQ(parsed->query(), std::nullopt);
        EXPECT_EQ(parsed->href(), "http://h/p#f");
    }
}

TEST(SearchParams, NoQueryMeansNoPairs)
{
    auto parsed = Url::parse("foo:opaque");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(url::search_params(*parsed).empty());
    url::set_search_params(*parsed, { { "a", "b c" } });
    EXPECT_EQ(parsed->href(), "foo:opaque?a=b+c");
}
