/*
 * Checks that a line feed ends a line rather than separating two, and that a carriage return is
 * dropped only right before one.
 */
#include "util/lines.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace quoll::lines {
namespace {

TEST(Lines, SplitAtLineFeedsLikeAReader)
{
    struct Case {
        const char* name;
        std::string_view text;
        // Two line feeds alone therefore give two empty lines, not three, and empty text gives
        // none.
        std::vector<std::string_view> lines;
    } cases[] = {
        { "empty", "", {} },
        { "final line feed adds no line", "a\nb\n", { "a", "b" } },
        { "last line without line feed", "a\nb", { "a", "b" } },
        { "carriage return before line feed dropped", "a\r\nb\r\n", { "a", "b" } },
        { "lone carriage return kept", "a\rb\r", { "a\rb\r" } },
        { "empty lines count", "\n\n", { "", "" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split(c.text), c.lines);
    }
}

}
}
