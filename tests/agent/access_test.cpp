/*
 * Checks the switch that lets agents in or turns them away, stored as one word in a file under the
 * data folder. The fixture points XDG_DATA_HOME at a temporary folder, so reads and writes meet
 * there. Reading leans towards on: a missing file or odd content counts as on, while saving
 * reports its failures.
 */
#include "agent/access.h"

#include "store/environment_variables.h"
#include "support/temp_folder.h"
#include "util/app_identity.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace quoll::agent_access {
namespace {

namespace fs = std::filesystem;

class AccessSwitchTest : public ::testing::Test {
protected:
    void SetUp() override { m_environment.set("XDG_DATA_HOME", m_data.path().string()); }
    fs::path file() const { return m_data.path() / std::string(app_identity::APP_ID) / std::string(ACCESS_FILE_NAME); }
    std::string file_text() const { return test::read_file_text(file()); }

    test::TempFolder m_data { "quoll-access" };
    test::EnvironmentVariables m_environment;
};

TEST_F(AccessSwitchTest, OnlyTheLiteralFalseTurnsAgentsAway)
{
    EXPECT_EQ(access_path(), file());
    EXPECT_TRUE(enabled()) << "no file yet";
    struct Case {
        const char* name;
        std::string content;
        bool on;
    };
    // White space at the ends is dropped and the rest must equal "false" exactly, so "FALSE" and
    // "false false" both leave the switch on.
    const Case cases[] = {
        { "false", "false", false },
        { "false with white space around it", " \n\tfalse \n", false },
        { "true", "true", true },
        { "capitals", "FALSE", true },
        { "zero", "0", true },
        { "the word no", "no", true },
        { "a JSON string", "\"false\"", true },
        { "empty", "", true },
        { "trailing content", "false false", true },
        { "not UTF-8", "false\xff", true },
    };
    fs::create_directories(file().parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of this statement, so the content is in the file
        // before the switch reads it.
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(enabled(), c.on);
        EXPECT_EQ((Switch { file() }.enabled()), c.on);
    }
    EXPECT_TRUE(Switch {}.enabled()) << "no path";
}

TEST_F(AccessSwitchTest, SetWritesTheBareLiteral)
{
    ASSERT_TRUE(set_enabled(false));
    EXPECT_EQ(file_text(), "false");
    EXPECT_FALSE(enabled());
    ASSERT_TRUE(set_enabled(true));
    EXPECT_EQ(file_text(), "true");
    EXPECT_TRUE(enabled());
}

TEST_F(AccessSwitchTest, WithoutADataFolderItIsOnAndCannotBeSaved)
{
    m_environment.set("XDG_DATA_HOME", std::nullopt);
    // HOME has to go as well, since by the XDG rules the data folder falls back to one under it.
    m_environment.set("HOME", std::nullopt);
    EXPECT_TRUE(enabled());
    EXPECT_EQ(set_enabled(false), std::unexpected(std::string("can't locate the app data directory")));
}

TEST_F(AccessSwitchTest, AFolderThatCannotBeMadeIsReported)
{
    // A file stands where the application's folder should be.
    std::ofstream(m_data.path() / std::string(app_identity::APP_ID)) << "x";
    // Making the folder fails on a name already taken, not on permissions, so the test also holds
    // for root.
    auto saved = set_enabled(false);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("can't save Agent access: ")) << saved.error();
}

}
}
