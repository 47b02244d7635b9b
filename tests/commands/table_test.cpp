#include "commands/table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace quoll::commands {
namespace {

// The golden list: every command of the table with its mode, its keyed
// arguments in reading order with their types, and its shared objects. The
// front end calls commands by these names and keys, so a change here is a
// change of the bridge, and the list changes with the table on purpose.
TEST(Table, MatchesTheGoldenListOfNamesModesAndKeys)
{
    std::ifstream golden(std::string(QUOLL_SOURCE_DIR) + "/tests/commands/command_table.golden", std::ios::binary);
    ASSERT_TRUE(golden) << "golden list missing";
    std::string expected { std::istreambuf_iterator<char>(golden), std::istreambuf_iterator<char>() };
    EXPECT_EQ(describe_table(), expected);
}

}
}
