// Untrusted documents must fail with a reader error, never crash the process
// or exhaust its memory.
#include "codec/codec.h"
#include "model/key_value.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace codec = quoll::codec;
using quoll::model::KeyValue;

TEST(ReaderSafety, AliasBombIsRefused)
{
    std::string bomb = "a: &a [\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\",\"lol\"]\n";
    char previous = 'a';
    for (char name = 'b'; name <= 'j'; ++name) {
        bomb += std::string(1, name) + ": &" + name + " [";
        for (int i = 0; i < 9; ++i)
            bomb += std::string(i ? "," : "") + "*" + previous;
        bomb += "]\n";
        previous = name;
    }
    auto read = codec::from_yaml<KeyValue>(bomb);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find("alias expansion limit"), std::string::npos) << read.error().message();
}

TEST(ReaderSafety, DeepNestingIsRefused)
{
    constexpr int depth = 10'000;
    std::string yaml = std::string(depth, '[') + std::string(depth, ']');
    auto from_yaml = codec::from_yaml<KeyValue>(yaml);
    ASSERT_FALSE(from_yaml);
    EXPECT_NE(from_yaml.error().message().find("recursion limit"), std::string::npos);

    auto from_json = codec::from_json_text<KeyValue>(yaml);
    ASSERT_FALSE(from_json);
    EXPECT_NE(from_json.error().message().find("recursion limit"), std::string::npos);

    auto value = nlohmann::json::array();
    for (int i = 0; i < 1000; ++i)
        value = nlohmann::json::array({ value });
    auto from_value = codec::from_json_value<KeyValue>(value);
    ASSERT_FALSE(from_value);
    // Without the cap the value would still fail, as the wrong type; only the
    // cap's own text shows the reader stopped descending.
    EXPECT_NE(from_value.error().message().find("recursion limit"), std::string::npos) << from_value.error().message();
}

TEST(ReaderSafety, InvalidUtf8NeverReachesARecord)
{
    std::string bad_yaml = "key: \xC3\x28\n";
    EXPECT_FALSE(codec::from_yaml<KeyValue>(bad_yaml));
    std::string bad_json = "{\"key\":\"\xED\xA0\x80\"}"; // an encoded surrogate
    EXPECT_FALSE(codec::from_json_text<KeyValue>(bad_json));
    nlohmann::json value = { { "key", std::string("\xFF") } };
    EXPECT_FALSE(codec::from_json_value<KeyValue>(value));
}

TEST(ReaderSafety, WritersReplaceInvalidUtf8InsteadOfThrowing)
{
    KeyValue entry { "k", std::string("a\xFF"), true };
    EXPECT_EQ(codec::to_json_compact(entry), "{\"key\":\"k\",\"value\":\"a\xEF\xBF\xBD\",\"enabled\":true}");
    auto yaml = codec::to_yaml(entry);
    auto back = codec::from_yaml<KeyValue>(yaml);
    ASSERT_TRUE(back) << yaml;
    EXPECT_EQ(back->value, "a\xEF\xBF\xBD");
}

TEST(ReaderSafety, DocumentCountMustBeOne)
{
    for (const char* text : { "", "# only a comment\n", "key: a\n---\nkey: b\n" }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(codec::from_yaml<KeyValue>(text));
    }
}

TEST(ReaderSafety, AliasExpansionIsBoundedBySizeAsWellAsCount)
{
    // A few hundred aliases of one large string: few nodes, many bytes.
    std::string big(1 << 20, 'x');
    std::string yaml = "key: &big " + big + "\nvalue: [";
    for (int i = 0; i < 300; ++i)
        yaml += std::string(i ? "," : "") + "*big";
    yaml += "]\n";
    auto read = codec::from_yaml<KeyValue>(yaml);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find("alias expansion limit"), std::string::npos) << read.error().message().substr(0, 200);
}

TEST(ReaderSafety, NestedAnchorsDoNotCopyTheirSubtreePerLevel)
{
    // 127 anchors around one long list, and no alias at all: a reader that
    // copied each anchored node into its table would hold 127 copies.
    constexpr int LEVELS = 127;
    constexpr int ITEMS = 200'000;
    std::string yaml = "key: k\nvalue: v\nother: ";
    for (int i = 0; i < LEVELS; ++i)
        yaml += "&a" + std::to_string(i) + " [";
    for (int i = 0; i < ITEMS; ++i)
        yaml += i ? ",1" : "1";
    yaml += std::string(LEVELS, ']') + "\n";
    // Under the address sanitizer the allocation limit does not apply.
#if !defined(__SANITIZE_ADDRESS__)
    rlimit saved {};
    ::getrlimit(RLIMIT_AS, &saved);
    rlimit limited = saved;
    limited.rlim_cur = 1536ull << 20; // far below 127 copies of the list
    ::setrlimit(RLIMIT_AS, &limited);
#endif
    auto read = codec::from_yaml<KeyValue>(yaml);
#if !defined(__SANITIZE_ADDRESS__)
    ::setrlimit(RLIMIT_AS, &saved);
#endif
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->value, "v");
}

TEST(ReaderSafety, AliasesKeepWorkingWithinTheLimits)
{
    struct Case {
        const char* name;
        const char* yaml;
        const char* value;
    };
    const Case cases[] = {
        { "scalar", "key: &k name\nvalue: *k\n", "name" },
        { "redefined anchor takes the latest", "a: &k one\nb: &k two\nkey: x\nvalue: *k\n", "two" },
        { "alias inside a collection", "list: &l [a, b]\nagain: *l\nkey: k\nvalue: v\n", "v" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = codec::from_yaml<KeyValue>(c.yaml);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(read->value, c.value);
    }
    // An alias may not name the node it sits in, nor an anchor never defined.
    for (const char* yaml : { "key: k\nvalue: &v [*v]\n", "key: k\nvalue: *nowhere\n" }) {
        SCOPED_TRACE(yaml);
        auto read = codec::from_yaml<KeyValue>(yaml);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().message().find("unknown anchor"), std::string::npos) << read.error().message();
    }
}

TEST(ReaderSafety, AliasesCannotNestDeeperThanTheDepthLimit)
{
    // Each anchored list is 100 levels deep and holds the one before: the
    // expanded tree would be thousands of levels deep.
    std::string yaml = "key: k\n";
    std::string previous = "x";
    for (int i = 0; i < 40; ++i) {
        yaml += "l" + std::to_string(i) + ": &a" + std::to_string(i) + " " + std::string(100, '[') + previous + std::string(100, ']') + "\n";
        previous = "*a" + std::to_string(i);
    }
    yaml += "value: v\n";
    auto read = codec::from_yaml<KeyValue>(yaml);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find("recursion limit"), std::string::npos) << read.error().message();
}

TEST(ReaderSafety, ALeadingByteOrderMarkReadsAsIfAbsent)
{
    auto plain = codec::from_yaml<KeyValue>("key: k\nvalue: v\n");
    auto marked = codec::from_yaml<KeyValue>("\xEF\xBB\xBFkey: k\nvalue: v\n");
    ASSERT_TRUE(plain);
    ASSERT_TRUE(marked) << marked.error().message();
    EXPECT_EQ(*marked, *plain);
    // Only at the start: elsewhere it is ordinary text.
    auto inside = codec::from_yaml<KeyValue>("key: \xEF\xBB\xBFk\nvalue: v\n");
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->key, "\xEF\xBB\xBFk");
}

TEST(ReaderSafety, MessagesQuoteAShortCutExcerptOfTheText)
{
    // A whole file read as one scalar (a request file linked to /etc/passwd).
    std::string long_text(300'000, 'p');
    struct Case {
        const char* name;
        std::string yaml;
    };
    const Case cases[] = {
        { "quoted scalar of the wrong type", "key: k\nvalue: v\nenabled: \"" + long_text + "\"\n" },
        { "plain scalar at the root", long_text + "\n" },
        { "unknown anchor", "key: k\nvalue: *" + long_text + "\n" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = codec::from_yaml<KeyValue>(c.yaml);
        ASSERT_FALSE(read);
        std::string message = read.error().message();
        EXPECT_LT(message.size(), 200u) << message.substr(0, 300);
        EXPECT_NE(message.find("ppp"), std::string::npos) << message;
        // A short prefix: a password on the first line stays out of it.
        EXPECT_EQ(message.find(std::string(41, 'p')), std::string::npos) << message;
        EXPECT_NE(message.find("\xE2\x80\xA6"), std::string::npos) << "the cut is marked: " << message;
    }
}
