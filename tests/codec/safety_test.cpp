// Untrusted documents must fail with a reader error, never crash the process
// or exhaust its memory.
#include "codec/codec.h"
#include "model/key_value.h"

#include <gtest/gtest.h>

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
    EXPECT_FALSE(codec::from_json_value<KeyValue>(value));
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
