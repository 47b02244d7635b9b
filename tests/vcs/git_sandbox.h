#pragma once

// Real git repositories in temporary folders for the version-control tests.
// The tests' git runs see none of the user's own configuration: no system or
// global file, a fixed identity and "main" as the first branch, all through
// the environment this process hands down to every child.

#include "store/scratch_folder.h"
#include "support/process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quoll::test {

inline void isolate_git_configuration()
{
    static const bool done = [] {
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
        ::setenv("GIT_CONFIG_COUNT", "4", 1);
        ::setenv("GIT_CONFIG_KEY_0", "init.defaultBranch", 1);
        ::setenv("GIT_CONFIG_VALUE_0", "main", 1);
        ::setenv("GIT_CONFIG_KEY_1", "user.name", 1);
        ::setenv("GIT_CONFIG_VALUE_1", "Quoll Test", 1);
        ::setenv("GIT_CONFIG_KEY_2", "user.email", 1);
        ::setenv("GIT_CONFIG_VALUE_2", "test@example.invalid", 1);
        ::setenv("GIT_CONFIG_KEY_3", "advice.detachedHead", 1);
        ::setenv("GIT_CONFIG_VALUE_3", "false", 1);
        return true;
    }();
    (void)done;
}

// Runs git in `folder` for a test's own set-up and checks, through the shell
// (standard error joined to the output, so a failure explains itself).
inline CommandResult git_in(const std::filesystem::path& folder, std::initializer_list<std::string_view> arguments)
{
    std::string command = "git -C " + shell_quote(folder.string());
    for (auto argument : arguments)
        command += " " + shell_quote(argument);
    return run_command(command + " 2>&1");
}

// As git_in, failing the test when git does not succeed; answers the output.
#define GIT_OK(folder, ...)                                                  \
    [&] {                                                                    \
        auto result_ = ::quoll::test::git_in(folder, __VA_ARGS__);           \
        EXPECT_EQ(result_.status, 0) << result_.output;                      \
        return result_.output;                                               \
    }()

class GitTest : public ::testing::Test {
protected:
    void SetUp() override { isolate_git_configuration(); }

    // A new repository with one commit of `files` (relative path, content).
    std::filesystem::path make_repository(const std::string& name, std::initializer_list<std::pair<std::string, std::string>> files)
    {
        auto folder = m_scratch.folder(name);
        GIT_OK(folder, { "init", "-q" });
        for (const auto& [path, content] : files)
            m_scratch.write(std::filesystem::path(name) / path, content);
        GIT_OK(folder, { "add", "-A" });
        GIT_OK(folder, { "commit", "-q", "--allow-empty", "-m", "first" });
        return folder;
    }

    // A bare repository to push to and clone from, and its file:// URL.
    std::string make_bare_remote(const std::string& name)
    {
        auto folder = m_scratch.folder(name);
        GIT_OK(folder, { "init", "-q", "--bare" });
        return "file://" + folder.string();
    }

    TempFolder m_scratch { "quoll-vcs" };
};

}
