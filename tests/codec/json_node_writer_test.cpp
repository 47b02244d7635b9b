/*
 * Parses short JSON texts into node trees and compares the sorted, indented output with exact
 * strings, so reader and writer are tested together.
 */
#include "codec/json_node_writer.h"

#include "codec/json_reader.h"

#include <gtest/gtest.h>

namespace quoll::codec {
namespace {

TEST(JsonNodeWriter, RewritesLayoutAndOrderButNotTheValues)
{
    struct Case {
        const char* name;
        const char* input;
        const char* written;
    };
    // In byte order "B" (0x42) comes before "a" (0x61). Converting the numbers would lose their
    // spelling: 1.50 would become 1.5, and the thirty-digit integer does not fit in 64 bits.
    const Case cases[] = {
        { "keys sorted by bytes, nested", R"({"b":{"z":1,"a":[]},"B":{},"a":null})",
            "{\n  \"B\": {},\n  \"a\": null,\n  \"b\": {\n    \"a\": [],\n    \"z\": 1\n  }\n}" },
        { "numbers as written", R"([1.50, 2.5E3, 123456789012345678901234567890, -9223372036854775808])",
            "[\n  1.50,\n  2.5E3,\n  123456789012345678901234567890,\n  -9223372036854775808\n]" },
        { "the last of a key given twice", R"({"k":1,"k":"two"})", "{\n  \"k\": \"two\"\n}" },
        { "strings escaped", R"(["a\"b\\c\u0001", true, false])", "[\n  \"a\\\"b\\\\c\\u0001\",\n  true,\n  false\n]" },
        { "a bare value", "\"x\"", "\"x\"" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_json_text(c.input);
        ASSERT_TRUE(parsed) << parsed.error().message();
        EXPECT_EQ(write_json_sorted_indented(*parsed), c.written);
    }
}

}
}
