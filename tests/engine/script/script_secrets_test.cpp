// The script-secrets switch and the bytes of its file.

#include "engine/script/script_secrets.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

using namespace quoll;
using script_secrets::ScriptSecrets;

namespace {

// Gives each test its own folder under the system's temporary directory. The random number in the
// name keeps test processes that run side by side apart.
class ScriptSecretsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device random;
        m_root = std::filesystem::temp_directory_path() / ("quoll-secrets-test-" + std::to_string(random()));
        std::filesystem::create_directories(m_root);
    }
    // Removes whatever the test left in the folder, including nested directories, and runs after a
    // failed assertion too.
    void TearDown() override { std::filesystem::remove_all(m_root); }

    std::filesystem::path m_root;
};

}

static void write(std::filesystem::path const& path, std::string const& bytes)
{
    // Binary mode keeps line ends as they are on every platform. The stream is a temporary, so the
    // file is closed before the next statement reads it.
    std::ofstream(path, std::ios::binary) << bytes;
}

static std::string read(std::filesystem::path const& path)
{
    return quoll::test::read_file_text(path);
}

TEST_F(ScriptSecretsTest, SwitchFileReadsOnlyAJsonBoolean)
{
    struct Case {
        char const* name;
        char const* contents;
        bool allowed;
    };
    // Only the literal true, with optional whitespace around it, turns the switch on. Everything
    // else means off, so a damaged file can never allow anything.
    Case const cases[] = {
        { "true", "true", true },
        { "true with whitespace and line ends", " \r\n\ttrue\n\n", true },
        { "false", "false", false },
        { "capitals", "TRUE", false },
        { "one", "1", false },
        { "quoted", "\"true\"", false },
        { "array", "[true]", false },
        { "two literals", "true true", false },
        { "empty", "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const path = m_root / "script-secrets.json";
        write(path, c.contents);
        EXPECT_EQ(ScriptSecrets::load(path).is_allowed(), c.allowed);
    }
    EXPECT_FALSE(ScriptSecrets::load(m_root / "missing.json").is_allowed());
}

TEST_F(ScriptSecretsTest, SettingWritesTheLiteralEveryTime)
{
    // The "data" folder does not exist yet, so the first write has to create it.
    auto const path = m_root / "data" / "script-secrets.json";
    auto secrets = ScriptSecrets::load(path);
    EXPECT_FALSE(secrets.is_allowed());
    secrets.set_allowed(true);
    EXPECT_TRUE(secrets.is_allowed());
    EXPECT_EQ(read(path), "true");

    // Setting the value it already has must write again: the sentinel is replaced although the
    // switch does not change.
    write(path, "sentinel");
    secrets.set_allowed(true);
    EXPECT_EQ(read(path), "true");

    secrets.set_allowed(false);
    EXPECT_FALSE(secrets.is_allowed());
    EXPECT_EQ(read(path), "false");
    EXPECT_FALSE(ScriptSecrets::load(path).is_allowed());
}

TEST_F(ScriptSecretsTest, FailedWriteKeepsTheSwitchInMemory)
{
    write(m_root / "blocker", "");
    // A file stands where the parent folder should be, so loading finds nothing and the later
    // write must fail, without an exception reaching the caller.
    auto secrets = ScriptSecrets::load(m_root / "blocker" / "script-secrets.json");
    secrets.set_allowed(true);
    EXPECT_TRUE(secrets.is_allowed());
}
