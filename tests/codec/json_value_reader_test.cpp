#include "codec/json_value_reader.h"

#include "codec/json_reader.h"
#include "codec/limits.h"
#include "codec/record_internal.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace quoll::codec {
namespace {

// The value a tree stands for, to compare with what the JSON library reads.
static nlohmann::json value_of(const Node& node)
{
    nlohmann::json out;
    EXPECT_FALSE(read_into(node, out));
    return out;
}

// The JSON library is the oracle: it must accept exactly the texts this
// reader accepts, and read the same value from them, number kinds included.
TEST(JsonValueReader, AgreesWithTheJsonLibrary)
{
    const std::string texts[] = {
        "{}", "[]", " \t\r\n[ 1 , 2 ]\n", "null", "true", "false", "\"\"",
        "0", "-0", "-0.0", "0.5", "1e2", "1E-2", "-1.25e+3", "123456789012345678",
        "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
        "18446744073709551615", "18446744073709551616", "1e400", "-1e400",
        R"("\" \\ \/ \b \f \n \r \t")", R"("\u00e9\u0041\uD83D\uDE00")", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"",
        R"({"a":{"b":[1,{"c":null}]},"d":"e"})",
        // Refused by both.
        "", " ", "01", "-", "1.", ".5", "+1", "1e", "0x10", "[1,]", "{\"a\":1,}", "{a:1}", "{\"a\" 1}", "[1 2]",
        "tru", "nul", "[", "{", "\"open", "\"\\x\"", R"("\u12")", R"("\uD800")", R"("\uDC00")", R"("\uD800\u0041")",
        "\"tab\there\"", "\"\xff\"", "\"\xc3\"", "1 2", "{} x", "NaN", "Infinity",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        auto ours = parse_json_value_text(text);
        bool accepted = nlohmann::json::accept(text);
        ASSERT_EQ(ours.has_value(), accepted) << (ours ? "accepted" : ours.error().message());
        if (!accepted)
            continue;
        auto theirs = node_from_json(nlohmann::json::parse(text));
        ASSERT_TRUE(theirs);
        EXPECT_EQ(value_of(*ours), value_of(*theirs));
        EXPECT_EQ(ours->kind, theirs->kind);
        EXPECT_EQ(ours->origin, Node::Origin::JsonValue);
    }
}

TEST(JsonValueReader, KeepsRepeatedKeysAndBoundsNesting)
{
    auto repeated = parse_json_value_text(R"({"a":1,"a":2})");
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->entries.size(), 2u);

    std::string deepest = std::string(MAX_NESTING_DEPTH, '[') + std::string(MAX_NESTING_DEPTH, ']');
    EXPECT_TRUE(parse_json_value_text(deepest));
    auto too_deep = parse_json_value_text("[" + deepest + "]");
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message(), "recursion limit exceeded");

    // A byte order mark is not JSON white space.
    EXPECT_FALSE(parse_json_value_text("\xef\xbb\xbf{}"));
}

}
}
