// How a tagged union is declared and read: the tag may stand anywhere, the
// other entries are held back and typed by their look, and YAML keys may be
// field positions.
#include "codec/codec.h"
#include "model/key_value.h"

#include <gtest/gtest.h>

namespace codec = quoll::codec;
using quoll::model::KeyValue;

namespace {

// The tests compare whole Shape values, and comparing two variants needs == on each alternative,
// so even this empty one declares it.
struct Nothing {
    bool operator==(const Nothing&) const = default;
};
struct Text {
    std::string content;
    std::optional<std::string> note;
    bool operator==(const Text&) const = default;
};
struct Form {
    std::vector<KeyValue> fields;
    bool operator==(const Form&) const = default;
};
using Shape = std::variant<Nothing, Text, Form>;

enum class Side { Left, Right };

struct UnionHolder {
    Shape shape;
    Side side = Side::Left;
};

}

// The empty tuple means no entry besides the tag is read: "kind: none" with "extra: [1, 2]" still
// gives Nothing. These specialisations must stand before the first codec call that uses them,
// which is why they come ahead of the tests.
template <> struct codec::Record<Nothing> {
    static constexpr std::string_view name = "Nothing";
    static constexpr std::string_view tag = "none";
    static constexpr auto fields = std::tuple {};
};
// The tag is what gets written; the alias is accepted on reading only, so "kind: plain" reads as
// Text and is written back as "text". Field order is part of the format: position 0 is content and
// position 1 is note, in YAML keys and in JSON arrays alike. Swapping the two would change what
// positional documents mean.
template <> struct codec::Record<Text> {
    static constexpr std::string_view name = "Text";
    static constexpr std::string_view tag = "text";
    static constexpr std::array<std::string_view, 1> tag_aliases { "plain" };
    static constexpr auto fields = std::tuple {
        field("content", &Text::content),
        field("note", &Text::note).omit_when(if_absent),
    };
};
template <> struct codec::Record<Form> {
    static constexpr std::string_view name = "Form";
    static constexpr std::string_view tag = "form";
    static constexpr auto fields = std::tuple { field("fields", &Form::fields) };
};
// The tag key shows up in error texts too, as in "missing field `kind`". The unknown-tag message
// lists the alternatives in the order of the Shape variant, with an alias ahead of its own tag:
// none, plain, text, form.
template <> struct codec::Union<Shape> {
    static constexpr std::string_view name = "Shape";
    static constexpr std::string_view tag_key = "kind";
};
// Matching is exact, case included: "right" reads as Side::Right while "Right" is an unknown
// variant.
template <> struct codec::Enum<Side> {
    static constexpr std::string_view name = "Side";
    static constexpr std::array variants { std::pair { Side::Left, std::string_view("left") },
        std::pair { Side::Right, std::string_view("right") } };
};
// No tag here, since the holder is a plain record and not an alternative of a union.
template <> struct codec::Record<UnionHolder> {
    static constexpr std::string_view name = "Holder";
    static constexpr auto fields = std::tuple { field("shape", &UnionHolder::shape).required(), field("side", &UnionHolder::side) };
};

TEST(TaggedUnion, WritesTagFirstAndOmitsAbsentOptional)
{
    // The expected text is compared as a string, so key order counts as well as content.
    EXPECT_EQ(codec::to_json_compact(Shape { Text { "hi", std::nullopt } }), R"({"kind":"text","content":"hi"})");
    EXPECT_EQ(codec::to_json_compact(Shape { Text { "hi", "n" } }), R"({"kind":"text","content":"hi","note":"n"})");
    EXPECT_EQ(codec::to_json_compact(Shape { Nothing {} }), R"({"kind":"none"})");
    EXPECT_EQ(codec::to_json_compact(UnionHolder { Form { { { "a", "1", true } } }, Side::Right }),
        R"({"shape":{"kind":"form","fields":[{"key":"a","value":"1","enabled":true}]},"side":"right"})");
}

// An empty `expected` marks a document that must be refused, and then error_prefix holds the start
// of the message. Rows that read successfully leave the prefix out.
struct UnionCase {
    const char* name;
    const char* yaml;
    std::optional<Shape> expected;
    const char* error_prefix = "";
};

// Entries met before the tag have to keep the type they were written with: '8080' in quotes is
// text and fits content, while a bare 8080 stays an integer and is refused, also inside a nested
// list entry.
static const UnionCase YAML_UNION_CASES[] = {
    { "tag last", "content: hi\nkind: text\n", Shape { Text { "hi", std::nullopt } } },
    { "alias tag", "kind: plain\ncontent: hi\n", Shape { Text { "hi", std::nullopt } } },
    { "unknown keys ignored in unit variant", "kind: none\nextra: [1, 2]\n", Shape { Nothing {} } },
    { "position keys", "kind: text\n0: hi\n1: n\n", Shape { Text { "hi", "n" } } },
    { "null optional", "kind: text\ncontent: x\nnote: ~\n", Shape { Text { "x", std::nullopt } } },
    { "quoted number is text", "kind: text\ncontent: '8080'\n", Shape { Text { "8080", std::nullopt } } },
    { "plain number is not text", "kind: text\ncontent: 8080\n", std::nullopt, "invalid type: integer `8080`, expected a string" },
    { "plain true is not text", "kind: text\ncontent: true\n", std::nullopt, "invalid type: boolean `true`, expected a string" },
    { "empty node is not a list", "kind: form\nfields:\n", std::nullopt, "invalid type: null, expected a sequence" },
    { "nested entry value typed", "kind: form\nfields:\n- key: X-Port\n  value: 8080\n", std::nullopt, "invalid type: integer `8080`, expected a string" },
    { "nested positional entry", "kind: form\nfields:\n- [a, b, false]\n", Shape { Form { { { "a", "b", false } } } } },
    { "missing tag", "content: hi\n", std::nullopt, "missing field `kind`" },
    { "unknown tag", "kind: html\n", std::nullopt, "unknown variant `html`, expected one of `none`, `plain`, `text`, `form`" },
    { "tag twice", "kind: text\nkind: none\n", std::nullopt, "duplicate field `kind`" },
};

TEST(TaggedUnion, YamlReading)
{
    for (const auto& c : YAML_UNION_CASES) {
        SCOPED_TRACE(c.name);
        auto read = codec::from_yaml<Shape>(c.yaml);
        if (c.expected) {
            // A failed ASSERT returns from the whole test, so later rows do not run; the trace
            // names the row that stopped it.
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(*read, *c.expected);
            // error() may only be called on a failed read, so a good row must not reach the checks
            // below.
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_TRUE(read.error().message().starts_with(c.error_prefix)) << read.error().message();
    }
}

TEST(TaggedUnion, JsonReadingAndPositionalShape)
{
    auto read = codec::from_json_text<Shape>(R"({"content":"x","kind":"text"})");
    ASSERT_TRUE(read) << read.error().message();
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(*read, (Shape { Text { "x", std::nullopt } }));

    // In the array form the tag comes first and the fields follow in declared order: "text", then
    // content "x", then note "n".
    auto positional = codec::from_json_value<Shape>(nlohmann::json::parse(R"(["text","x","n"])"));
    ASSERT_TRUE(positional) << positional.error().message();
    EXPECT_EQ(*positional, (Shape { Text { "x", "n" } }));

    auto wrong_type = codec::from_json_value<Shape>(nlohmann::json::parse(R"({"kind":"text","content":5})"));
    ASSERT_FALSE(wrong_type);
    EXPECT_EQ(wrong_type.error().message(), "invalid type: integer `5`, expected a string");
}

TEST(DatalessEnum, ReadsExactTextOrOneKeyMapping)
{
    auto holder = codec::from_yaml<UnionHolder>("shape: {kind: none}\nside: right\n");
    ASSERT_TRUE(holder) << holder.error().message();
    EXPECT_EQ(holder->side, Side::Right);

    // The mapping form has the variant's name as its one key and null as the value.
    auto mapping = codec::from_yaml<UnionHolder>("shape: {kind: none}\nside: {right: ~}\n");
    ASSERT_TRUE(mapping) << mapping.error().message();
    EXPECT_EQ(mapping->side, Side::Right);

    auto wrong_case = codec::from_json_text<UnionHolder>(R"({"shape":{"kind":"none"},"side":"Right"})");
    ASSERT_FALSE(wrong_case);
    EXPECT_TRUE(wrong_case.error().message().starts_with("unknown variant `Right`, expected `left` or `right`"))
        << wrong_case.error().message();
}
