/*
 * Pins down how a key/value record, and a list of them, is read from JSON text, parsed JSON and
 * YAML, and how it is written back. Two case tables drive the reader tests: a case with an
 * expected record must yield exactly that record, and one without must fail with the given
 * message. The list tests wrap the list in a one-field record, then check empty nodes, bad
 * elements and round trips through the writers and readers.
 */
#include "codec/codec.h"
#include "model/key_value.h"

#include <gtest/gtest.h>

using quoll::model::KeyValue;
using quoll::model::KeyValues;
namespace codec = quoll::codec;

namespace {

struct ReadCase {
    const char* name;
    const char* input;
    std::optional<KeyValue> expected; // nullopt: must fail
    // The text readers append a position, so only the start is compared there. The parsed value
    // carries no position, and its message must match in full.
    const char* error_prefix = "";    // what the failure message starts with
};

// Reads through the three text/value readers; the JSON value reader sees the
// parsed form of the same JSON text.
static const ReadCase JSON_CASES[] = {
    { "only key", R"({"key":"a"})", KeyValue { "a", "", true } },
    { "all keys any order", R"({"enabled":false,"value":"v","key":"k"})", KeyValue { "k", "v", false } },
    { "unknown key with nested value is skipped", R"({"key":"a","x":{"y":[1,[2,{}]]}})", KeyValue { "a", "", true } },
    { "empty object", R"({})", std::nullopt, "missing field `key`" },
    { "only value", R"({"value":"v"})", std::nullopt, "missing field `key`" },
    { "key twice", R"({"key":"a","key":"b"})", std::nullopt, "duplicate field `key`" },
    { "null value", R"({"key":"a","value":null})", std::nullopt, "invalid type: null, expected a string" },
    { "enabled as string", R"({"key":"a","enabled":"true"})", std::nullopt, "invalid type: string \"true\", expected a boolean" },
    { "number key", R"({"key":1})", std::nullopt, "invalid type: integer `1`, expected a string" },
    { "positional one", R"(["a"])", KeyValue { "a", "", true } },
    { "positional three", R"(["a","b",false])", KeyValue { "a", "b", false } },
    { "positional empty", R"([])", std::nullopt, "invalid length 0, expected struct KeyValue with 3 elements" },
    { "a text", R"("a")", std::nullopt, "invalid type: string \"a\", expected struct KeyValue" },
    { "null", R"(null)", std::nullopt, "invalid type: null, expected struct KeyValue" },
};

// An array fills the fields by position, and those left over take their defaults: `["a"]` gives
// key "a", an empty value and enabled true. `[]` fails because the key has no default.
TEST(KeyValueReaders, JsonTextAndValueAgree)
{
    for (const auto& c : JSON_CASES) {
        SCOPED_TRACE(c.name);
        auto from_text = codec::from_json_text<KeyValue>(c.input);
        // The arguments after the input mean no callback, exceptions on, comments not ignored.
        // Malformed JSON would throw here, so the table can hold only well-formed texts.
        auto from_value = codec::from_json_value<KeyValue>(nlohmann::json::parse(c.input, nullptr, true, false));
        if (c.expected) {
            ASSERT_TRUE(from_text.has_value()) << from_text.error().message();
            EXPECT_EQ(*from_text, *c.expected);
            ASSERT_TRUE(from_value.has_value()) << from_value.error().message();
            EXPECT_EQ(*from_value, *c.expected);
            continue;
        }
        ASSERT_FALSE(from_text.has_value());
        EXPECT_TRUE(from_text.error().message().starts_with(c.error_prefix)) << from_text.error().message();
        // Each input in the table is a single line, so the line is fixed at 1 and only the column
        // is left open.
        EXPECT_NE(from_text.error().message().find(" at line 1 column "), std::string::npos) << "text readers give a position";
        // nlohmann's parser keeps the last of two equal keys, so the value reader never sees the duplicate.
        if (std::string_view(c.name) == "key twice")
            continue;
        ASSERT_FALSE(from_value.has_value());
        EXPECT_EQ(from_value.error().message(), c.error_prefix);
    }
}

// Kept out of the table because the two readers word this failure differently: the text reader
// reports trailing characters, the value reader the array's length of 4.
TEST(KeyValueReaders, FourElementArrayFails)
{
    auto text = codec::from_json_text<KeyValue>(R"(["a","b",true,"x"])");
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().message().starts_with("trailing characters")) << text.error().message();
    auto value = codec::from_json_value<KeyValue>(nlohmann::json::parse(R"(["a","b",true,"x"])"));
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message(), "invalid length 4, expected fewer elements in array");
}

// The field being filled decides what a plain scalar means: 8080 and ~ stay as written in a text
// field, while the boolean field takes TRUE and False but neither yes nor a quoted "true". A
// sequence is refused here, although JSON accepts an array by position.
static const ReadCase YAML_CASES[] = {
    { "number value is text", "key: X-Port\nvalue: 8080\n", KeyValue { "X-Port", "8080", true } },
    { "tilde value is text", "key: a\nvalue: ~\n", KeyValue { "a", "~", true } },
    { "empty value is empty text", "key: a\nvalue:\n", KeyValue { "a", "", true } },
    { "TRUE", "key: a\nenabled: TRUE\n", KeyValue { "a", "", true } },
    { "False", "key: a\nenabled: False\n", KeyValue { "a", "", false } },
    { "flow mapping", "{key: a, value: b}", KeyValue { "a", "b", true } },
    { "anchors and aliases", "key: &k shared\nvalue: *k\n", KeyValue { "shared", "shared", true } },
    { "yes is no boolean", "key: a\nenabled: yes\n", std::nullopt, "invalid type: string \"yes\", expected a boolean" },
    { "quoted true is no boolean", "key: a\nenabled: \"true\"\n", std::nullopt, "invalid type: string \"true\", expected a boolean" },
    { "empty document node", "key:\n", KeyValue { "", "", true } },
    { "sequence refused", "- a\n- b\n", std::nullopt, "invalid type: sequence, expected struct KeyValue" },
    { "key twice", "key: a\nkey: b\n", std::nullopt, "duplicate field `key`" },
    { "no key", "value: v\n", std::nullopt, "missing field `key`" },
};

TEST(KeyValueReaders, Yaml)
{
    for (const auto& c : YAML_CASES) {
        SCOPED_TRACE(c.name);
        auto read = codec::from_yaml<KeyValue>(c.input);
        if (c.expected) {
            ASSERT_TRUE(read.has_value()) << read.error().message();
            EXPECT_EQ(*read, *c.expected);
            continue;
        }
        ASSERT_FALSE(read.has_value());
        EXPECT_TRUE(read.error().message().starts_with(c.error_prefix)) << read.error().message();
        EXPECT_NE(read.error().message().find(" at line "), std::string::npos);
    }
}

struct Holder {
    KeyValues headers;
};

}

template <>
struct quoll::codec::Record<Holder> {
    static constexpr std::string_view name = "Holder";
    static constexpr auto fields = std::tuple { field("headers", &Holder::headers) };
};

// A list field tells nothing from null: `headers:` with no content is an empty list, while ~ is a
// null and fails. In a text field the same ~ is plain text.
TEST(KeyValueLists, EmptyNodeIsEmptyListButTildeIsRefused)
{
    auto empty = codec::from_yaml<Holder>("headers:\n");
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_TRUE(empty->headers.empty());

    auto tilde = codec::from_yaml<Holder>("headers: ~\n");
    ASSERT_FALSE(tilde);
    EXPECT_TRUE(tilde.error().message().starts_with("invalid type: null, expected a sequence"));

    // A lone record is not taken as a list of one.
    auto object = codec::from_json_text<Holder>(R"({"headers":{"key":"a"}})");
    ASSERT_FALSE(object);
    EXPECT_TRUE(object.error().message().starts_with("invalid type: map, expected a sequence"));
}

TEST(KeyValueLists, FirstBadElementFailsTheList)
{
    // The second element lacks its key and the third has a number for one. The message must come
    // from the second, so reading has to stop at the first failure.
    auto read = codec::from_json_text<Holder>(R"({"headers":[{"key":"a"},{"value":"b"},{"key":1}]})");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message().starts_with("missing field `key`"));
}

TEST(KeyValueLists, RepeatedKeysKeepOrderThroughEveryWriter)
{
    // Two entries share the key X and differ in value and enabled, so merging or reordering them
    // would show in the comparisons below.
    Holder holder { { { "X", "1", true }, { "X", "2", false } } };
    EXPECT_EQ(codec::to_json_compact(holder),
        R"({"headers":[{"key":"X","value":"1","enabled":true},{"key":"X","value":"2","enabled":false}]})");
    EXPECT_EQ(codec::to_json_indented(KeyValue { "a", "", true }), "{\n  \"key\": \"a\",\n  \"value\": \"\",\n  \"enabled\": true\n}");
    // nlohmann::json sorts its object keys, hence "enabled" first; the text writers above keep the
    // order key, value, enabled.
    EXPECT_EQ(codec::to_json_value(KeyValue { "a", "b", false }).dump(), R"({"enabled":false,"key":"a","value":"b"})");

    auto yaml = codec::to_yaml(holder);
    auto back = codec::from_yaml<Holder>(yaml);
    ASSERT_TRUE(back) << yaml;
    EXPECT_EQ(back->headers, holder.headers);
    auto json_back = codec::from_json_text<Holder>(codec::to_json_compact(holder));
    ASSERT_TRUE(json_back);
    EXPECT_EQ(json_back->headers, holder.headers);
}

// The bare dash is an empty node where a record is expected. It reads as a record with no keys, so
// the error names the missing key and not a wrong type.
TEST(KeyValueLists, EmptyItemIsARecordWithoutKeys)
{
    auto read = codec::from_yaml<Holder>("headers:\n-\n");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().message().starts_with("missing field `key`")) << read.error().message();
}
