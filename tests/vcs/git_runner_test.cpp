/*
 * Checks how git is started and how its outcome is turned into a result. Most tests prepare a
 * command with git(), often with a shell script slipped in as an alias, and pass it to run(), so
 * the real program shows what a child inherits and how its output and exit status are reported.
 * Others go through commit and status to show that a repository's own settings start no programs.
 * The last test runs in two processes, because the answer to whether git is installed is kept for
 * the life of a process.
 */
#include "vcs/git_runner.h"

#include "git_sandbox.h"
#include "vcs/diff_file.h"
#include "vcs/pull.h"
#include "vcs/repository.h"
#include "vcs/status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace quoll::git {
namespace {

using test::GitTest;

// A prepared invocation with a one-off alias appended, so that real git
// runs `script` through its own shell exactly as it would run any step.
static child_process::Command alias_invocation(const std::filesystem::path& folder, const std::string& script)
{
    // Git takes -c only ahead of the subcommand, so the alias is defined before probe is named;
    // the leading exclamation mark makes it a shell command.
    return git(folder, { "-c", "alias.probe=!" + script, "probe" });
}

TEST_F(GitTest, InvocationCarriesTheFixedPrefixAndEnvironment)
{
    auto command = git("/work/space", { "status" });
    EXPECT_EQ(command.program, "git");
    // Settings given with -c outrank the repository's configuration, which is why the overrides
    // hold there. The caller's arguments have to come after them.
    std::vector<std::string> expected { "-C", "/work/space", "-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false", "status" };
    EXPECT_EQ(command.arguments, expected);
    ASSERT_EQ(command.environment.size(), 1u);
    EXPECT_EQ(command.environment[0].first, "GIT_TERMINAL_PROMPT");
    EXPECT_EQ(command.environment[0].second, "0");
}

// What git and everything it starts inherit: no terminal prompts, standard
// input from /dev/null, a session of its own (so no controlling terminal),
// and no descriptor of ours beyond the three standard streams.
TEST_F(GitTest, GitRunsDetachedWithNothingOfOursInherited)
{
    auto folder = make_repository("child", {});
    int leaked = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    // Below 3 it would be a standard stream, which the child has in any case, and the check would
    // prove nothing.
    ASSERT_GE(leaked, 3);
    std::string fd = std::to_string(leaked);
    // The script prints four lines, read back below in the same order. $$ is the shell's own
    // process id, and the sixth field of its stat entry in /proc is the session id.
    auto output = run(alias_invocation(folder,
        "printf '%s\\n' \"$GIT_TERMINAL_PROMPT\"; readlink /proc/$$/fd/0; cut -d' ' -f6 /proc/$$/stat; "
        "if test -e /proc/$$/fd/" + fd + "; then echo leaked; else echo closed; fi"));
    ::close(leaked);
    ASSERT_TRUE(output) << output.error().message();

    std::istringstream lines(*output);
    std::string prompt, input, session, descriptor;
    std::getline(lines, prompt);
    std::getline(lines, input);
    std::getline(lines, session);
    std::getline(lines, descriptor);
    EXPECT_EQ(prompt, "0");
    EXPECT_EQ(input, "/dev/null");
    EXPECT_NE(session, std::to_string(::getsid(0)));
    EXPECT_EQ(descriptor, "closed");
}

TEST_F(GitTest, RepositoryHooksAndMonitorNeverRun)
{
    auto folder = make_repository("hooked", { { "a.txt", "a\n" } });
    auto marker = m_scratch.path() / "ran";
    m_scratch.write("hooked/.git/hooks/pre-commit", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
    // Git skips a hook that is not executable, so without this the test would pass for the wrong
    // reason.
    std::filesystem::permissions(folder / ".git/hooks/pre-commit", std::filesystem::perms::owner_all);
    m_scratch.write("monitor.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    std::filesystem::permissions(m_scratch.path() / "monitor.sh", std::filesystem::perms::owner_all);
    GIT_OK(folder, { "config", "core.fsmonitor", (m_scratch.path() / "monitor.sh").string() });
    // Gives commit something to record. From here on git must run only through the code under
    // test: a plain git status from the test's own helper would start the monitor and leave the
    // marker.
    m_scratch.write("hooked/a.txt", "changed\n");

    auto committed = commit(folder, "despite the hook");
    EXPECT_TRUE(committed) << committed.error().message();
    auto state = git::status(folder);
    EXPECT_TRUE(state) << state.error().message();
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(GitTest, FailuresShowGitsStandardErrorTrimmedAndDecoded)
{
    auto folder = make_repository("failing", {});
    struct Case {
        const char* name;
        std::string script;
        std::string expected;
    } cases[] = {
        { "white space around the message", "printf '  \\n bad thing \\n\\n' >&2; exit 3", "git exited with an error: bad thing" },
        { "invalid UTF-8", "printf 'bad \\377 byte' >&2; exit 1", "git exited with an error: bad \xEF\xBF\xBD byte" },
        { "output only on standard output", "echo only out; exit 1", "git exited with an error: " },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto output = run(alias_invocation(folder, c.script));
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().code, GitError::Code::Failed);
        EXPECT_EQ(output.error().message(), c.expected);
    }
}

TEST_F(GitTest, SuccessAnswersStandardOutputAsRawBytes)
{
    auto folder = make_repository("raw", {});
    auto output = run(alias_invocation(folder, "printf ' \\377 \\n'"));
    ASSERT_TRUE(output) << output.error().message();
    // Unlike error text, output keeps its outer white space and its invalid byte: four bytes in,
    // four bytes out.
    EXPECT_EQ(*output, " \377 \n");
}

TEST_F(GitTest, AProgramThatCannotStartIsCannotRun)
{
    auto command = git(m_scratch.path(), { "status" });
    command.program = (m_scratch.path() / "no-such-git").string();
    auto output = run(command);
    ASSERT_FALSE(output);
    // Git itself is available here, so a failed start gives the system's reason and not the "not
    // installed" message.
    EXPECT_EQ(output.error().message(), "failed to run git: No such file or directory (os error 2)");
}

// The availability flag is computed once per process, so the only honest
// check of a missing git is a fresh process whose search path lacks it: this
// test starts its own program again, filtered to itself, with such a PATH.
static constexpr const char* MISSING_GIT_MARKER = "QUOLL_TEST_GIT_MISSING";

static void expect_every_operation_not_installed(const std::filesystem::path& folder)
{
    const std::string not_installed = "git is not installed or not on PATH";
    EXPECT_FALSE(is_installed());
    // Generic because the operations answer different result types.
    auto message = [](const auto& result) { return result ? std::string("succeeded") : result.error().message(); };
    EXPECT_EQ(message(run(git(folder, { "status" }))), not_installed);
    EXPECT_EQ(message(init(folder)), not_installed);
    EXPECT_EQ(message(git::status(folder)), not_installed);
    EXPECT_EQ(message(commit(folder, "x")), not_installed);
    EXPECT_EQ(message(pull(folder)), not_installed);
    EXPECT_EQ(message(push(folder)), not_installed);
    EXPECT_EQ(message(diff_file(folder, "a.request.yaml")), not_installed);
    EXPECT_EQ(message(clone("file:///nowhere/api.git", folder)), not_installed);
    EXPECT_EQ(message(list_branches(folder)), not_installed);
    // Shows that init and clone left nothing behind, and must come before the next line creates
    // the folder. An empty .git is enough for is_repo.
    EXPECT_FALSE(std::filesystem::exists(folder / ".git"));
    std::filesystem::create_directory(folder / ".git");
    EXPECT_TRUE(is_repo(folder)); // needs no git
}

TEST_F(GitTest, MissingGitIsReportedAndNeverLookedForAgain)
{
    // The marker tells the two roles apart: the child finds it set, does the checks and returns,
    // so it does not start a further process.
    if (const char* folder = std::getenv(MISSING_GIT_MARKER)) {
        const char* real_path = std::getenv("QUOLL_TEST_REAL_PATH");
        expect_every_operation_not_installed(folder);
        // Git on the search path again: the first answer stands.
        ::setenv("PATH", real_path ? real_path : "/usr/bin:/bin", 1);
        EXPECT_FALSE(is_installed());
        EXPECT_EQ(git::status(folder).error().message(), "git is not installed or not on PATH");
        return;
    }
    auto empty_bin = m_scratch.folder("empty-bin");
    auto workspace = m_scratch.folder("workspace");
    const char* path = std::getenv("PATH");
    // The path contains a slash, so the program starts without a search through the emptied PATH.
    // The filter repeats this test's name and has to change along with it.
    child_process::Command again { "/proc/self/exe",
        { "--gtest_filter=GitTest.MissingGitIsReportedAndNeverLookedForAgain" },
        { { "PATH", empty_bin.string() }, { MISSING_GIT_MARKER, workspace.string() }, { "QUOLL_TEST_REAL_PATH", path ? path : "" } } };
    auto outcome = child_process::run_to_end(again);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_TRUE(outcome->succeeded()) << outcome->standard_output << outcome->standard_error;
    // A filter that matches no test also exits with success, so the count proves that the child
    // ran the checks.
    EXPECT_NE(outcome->standard_output.find("[  PASSED  ] 1 test"), std::string::npos) << outcome->standard_output;
}

}
}
