/*
 * Takes one trust store through a blank text, an untrusted text, trusting it and loading it again,
 * against a file in a temporary folder.
 */
#include "engine/script/mcp_trust.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

namespace quoll::mcp_trust {
namespace {

TEST(McpTrust, TrustsOneTextExactlyAndKeepsItInItsOwnFile)
{
    test::TempFolder folder("quoll-mcp-trust");
    // Nothing in the test creates app, so saving has to make the folder first.
    auto file = folder.path() / "app" / "mcp-trust.json";
    auto trust = McpTrust::load(file);
    trust.trust("  \n");
    EXPECT_FALSE(std::filesystem::exists(file)) << "a blank text records nothing";
    EXPECT_TRUE(trust.is_trusted("  \n"));

    const std::string content = R"({"args":[],"command":"npx","env":[]})";
    EXPECT_FALSE(trust.is_trusted(content));
    trust.trust(content);
    EXPECT_TRUE(trust.is_trusted(content));
    EXPECT_FALSE(trust.is_trusted(content + " "));
    EXPECT_TRUE(McpTrust::load(file).is_trusted(content)) << "read back from the file";
}

}
}
