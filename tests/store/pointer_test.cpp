#include "store/pointer.h"

#include "environment_variables.h"
#include "scratch_folder.h"
#include "store/pointer_internal.h"
#include "util/app_identity.h"

#include <chrono>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace pointer = quoll::pointer;
using quoll::test::read_file_text;
using quoll::test::TempFolder;
using std::chrono::seconds;
using std::chrono::system_clock;

namespace {

constexpr uint64_t WEEK = 604800;
constexpr uint64_t WRITTEN = 1'700'000'000;

system_clock::time_point at(int64_t epoch_seconds)
{
    return system_clock::time_point(seconds(epoch_seconds));
}

// A base data folder under XDG_DATA_HOME and a workspace folder to point at.
class Pointer : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_environment.set("XDG_DATA_HOME", (m_scratch.path() / "data").string());
        m_app_folder = m_scratch.path() / "data" / std::string(quoll::app_identity::APP_ID);
        m_workspace = m_scratch.folder("workspace");
    }

    fs::path pointer_file() const { return m_app_folder / "active-workspace.json"; }
    fs::path flag_file() const { return m_app_folder / "mcp-clear-on-exit.json"; }
    std::string pid() const { return std::to_string(::getpid()); }

    TempFolder m_scratch;
    quoll::test::EnvironmentVariables m_environment;
    fs::path m_app_folder;
    fs::path m_workspace;
};

}

TEST(DataLocalDir, FollowsXdgDataHomeThenHome)
{
    struct Case {
        const char* name;
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        { "XDG_DATA_HOME wins", "/x/data", "/home/u", "/x/data" },
        { "relative XDG_DATA_HOME used as given", "rel/data", "/home/u", "rel/data" },
        { "empty XDG_DATA_HOME is unset", "", "/home/u", "/home/u/.local/share" },
        { "no XDG_DATA_HOME", std::nullopt, "/home/u", "/home/u/.local/share" },
        { "neither", std::nullopt, std::nullopt, std::nullopt },
        { "empty XDG_DATA_HOME and no HOME", "", std::nullopt, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quoll::test::EnvironmentVariables environment;
        environment.set("XDG_DATA_HOME", c.xdg);
        environment.set("HOME", c.home);
        auto base = pointer::data_local_dir();
        ASSERT_EQ(base.has_value(), c.expected.has_value());
        if (base) {
            EXPECT_EQ(base->string(), *c.expected);
        }
        auto path = pointer::pointer_path();
        ASSERT_EQ(path.has_value(), c.expected.has_value());
        if (path) {
            EXPECT_EQ(*path, fs::path(*c.expected) / "dev.quollapp.desk" / "active-workspace.json");
        }
    }
}

TEST_F(Pointer, WritesCompactJsonByteForByte)
{
    struct Case {
        const char* name;
        std::string root;
        std::optional<std::string> environment;
        std::string bytes_without_pid; // "{pid}" stands for this process's id
    };
    const Case cases[] = {
        { "without environment", "/w", std::nullopt,
            R"({"root":"/w","environment":null,"gui_pid":{pid},"written_at":1700000000})" },
        { "with environment", "/w/a b", "dev",
            R"({"root":"/w/a b","environment":"dev","gui_pid":{pid},"written_at":1700000000})" },
        { "escapes", "/w/\"q\"\\é", "", R"({"root":"/w/\"q\"\\é","environment":"","gui_pid":{pid},"written_at":1700000000})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pointer::write_at(c.root, c.environment, at(WRITTEN));
        std::string expected = c.bytes_without_pid;
        expected.replace(expected.find("{pid}"), 5, pid());
        EXPECT_EQ(read_file_text(pointer_file()), expected);
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_app_folder))
            ++entries;
        EXPECT_EQ(entries, 1u) << "the temporary file was renamed into place";
    }
}

TEST_F(Pointer, AClockBeforeTheEpochWritesZero)
{
    pointer::write_at("/w", std::nullopt, at(-10));
    EXPECT_EQ(read_file_text(pointer_file()), R"({"root":"/w","environment":null,"gui_pid":)" + pid() + R"(,"written_at":0})");
}

TEST_F(Pointer, ReadsBackWhatTheRealClockWrote)
{
    auto before = static_cast<uint64_t>(std::chrono::duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
    pointer::write(m_workspace.string(), "staging");
    auto read = pointer::read();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->root, m_workspace.string());
    EXPECT_EQ(read->environment, "staging");
    EXPECT_EQ(read->gui_pid, static_cast<uint32_t>(::getpid()));
    EXPECT_GE(read->written_at, before);
    EXPECT_EQ(pointer::read_root(), m_workspace);

    pointer::clear();
    EXPECT_FALSE(fs::exists(pointer_file()));
    EXPECT_FALSE(pointer::read());
    pointer::clear(); // nothing to delete is no error
}

TEST_F(Pointer, IsFreshForExactlySevenDays)
{
    struct Case {
        const char* name;
        uint64_t written_at;
        int64_t now;
        bool fresh;
    };
    const Case cases[] = {
        { "just written", WRITTEN, static_cast<int64_t>(WRITTEN), true },
        { "exactly seven days", WRITTEN, static_cast<int64_t>(WRITTEN + WEEK), true },
        { "a second more", WRITTEN, static_cast<int64_t>(WRITTEN + WEEK + 1), false },
        { "written in the future", WRITTEN, static_cast<int64_t>(WRITTEN - 3600), true },
        { "clock before the epoch", WRITTEN, -1, true },
        { "written at zero, long ago", 0, static_cast<int64_t>(WRITTEN), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pointer::is_fresh(c.written_at, at(c.now)), c.fresh);
        pointer::write_at(m_workspace.string(), std::nullopt, at(static_cast<int64_t>(c.written_at)));
        EXPECT_EQ(pointer::read_at(at(c.now)).has_value(), c.fresh);
        EXPECT_TRUE(fs::exists(pointer_file())) << "a stale pointer is left in place";
    }
}

TEST_F(Pointer, ReadsOnlyAWholePointerToAnExistingFolder)
{
    const std::string root = m_workspace.string();
    struct Case {
        const char* name;
        std::string content;
        std::optional<pointer::ActivePointer> expected;
    };
    const Case cases[] = {
        { "complete", R"({"root":")" + root + R"(","environment":"dev","gui_pid":7,"written_at":1700000000})",
            pointer::ActivePointer { root, "dev", 7, WRITTEN } },
        { "no environment key", R"({"root":")" + root + R"(","gui_pid":7,"written_at":1700000000})",
            pointer::ActivePointer { root, std::nullopt, 7, WRITTEN } },
        { "unknown keys ignored, any order", R"({"written_at":1700000000,"extra":[1],"gui_pid":7,"root":")" + root + R"("})",
            pointer::ActivePointer { root, std::nullopt, 7, WRITTEN } },
        { "no gui_pid", R"({"root":")" + root + R"(","written_at":1700000000})", std::nullopt },
        { "no written_at", R"({"root":")" + root + R"(","gui_pid":7})", std::nullopt },
        { "negative pid", R"({"root":")" + root + R"(","gui_pid":-7,"written_at":1700000000})", std::nullopt },
        { "root folder gone", R"({"root":")" + root + R"(/gone","gui_pid":7,"written_at":1700000000})", std::nullopt },
        { "root is a file", R"({"root":")" + m_scratch.write("file", "x").string() + R"(","gui_pid":7,"written_at":1700000000})",
            std::nullopt },
        { "truncated", R"({"root":")" + root, std::nullopt },
        { "empty", "", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_scratch.write(pointer_file(), c.content);
        EXPECT_EQ(pointer::read_at(at(WRITTEN)), c.expected);
    }
}

TEST_F(Pointer, TheClearOnExitFlagIsOffOnlyForFalse)
{
    pointer::set_clear_on_exit(false);
    EXPECT_EQ(read_file_text(flag_file()), "false");
    EXPECT_FALSE(pointer::clear_on_exit_enabled());
    pointer::set_clear_on_exit(true);
    EXPECT_EQ(read_file_text(flag_file()), "true");
    EXPECT_TRUE(pointer::clear_on_exit_enabled());

    struct Case {
        const char* content;
        bool enabled;
    };
    const Case cases[] = {
        { "false", false },
        { "false\n", false },
        { " \t\r\nfalse  \n", false },
        { "true", true },
        { "False", true },
        { "0", true },
        { "", true },
        { "\"false\"", true },
        { "false false", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        m_scratch.write(flag_file(), c.content);
        EXPECT_EQ(pointer::clear_on_exit_enabled(), c.enabled);
    }
    fs::remove(flag_file());
    EXPECT_TRUE(pointer::clear_on_exit_enabled());
}

TEST_F(Pointer, WithoutABaseDataFolderEverythingIsSilent)
{
    m_environment.set("XDG_DATA_HOME", std::nullopt);
    m_environment.set("HOME", std::nullopt);
    EXPECT_FALSE(pointer::pointer_path());
    EXPECT_FALSE(pointer::clear_on_exit_path());
    pointer::write(m_workspace.string(), std::nullopt);
    pointer::set_clear_on_exit(false);
    pointer::clear();
    EXPECT_FALSE(pointer::read());
    EXPECT_FALSE(pointer::read_root());
    EXPECT_TRUE(pointer::clear_on_exit_enabled());
    EXPECT_FALSE(fs::exists(m_app_folder));
}
