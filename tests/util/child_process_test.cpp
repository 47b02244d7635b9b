#include "util/child_process.h"

#include "support/few_descriptors.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include <signal.h>
#include <unistd.h>

namespace quoll::child_process {
namespace {

static Command shell(std::string script)
{
    return { "/bin/sh", { "-c", std::move(script) }, {} };
}

TEST(ChildProcess, InputArrivesByteForByteAndOutputsComeBackWhole)
{
    using namespace std::string_literals;
    std::string input = "line one\n\0binary\xFF\r\nno final line end"s;
    auto outcome = run_to_end({ "cat", {}, {} }, input);
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->exit_status, 0);
    EXPECT_EQ(outcome->standard_output, input);
    EXPECT_EQ(outcome->standard_error, "");
}

// Both streams well past a pipe's capacity at once: a runner that drained
// them one after the other would wait for ever on a child blocked writing
// the other one.
TEST(ChildProcess, LargeInterleavedOutputsDoNotDeadlock)
{
    const std::string line(99, 'x'); // 100 bytes with its line feed
    auto outcome = run_to_end(shell("i=0; while [ $i -lt 3000 ]; do echo " + line + "; echo " + line + " >&2; i=$((i+1)); done"));
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->standard_output.size(), 3000u * 100);
    EXPECT_EQ(outcome->standard_error.size(), 3000u * 100);
}

TEST(ChildProcess, ExitStatusAndEndBySignal)
{
    auto failed = run_to_end(shell("echo problem >&2; exit 7"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->exit_status, 7);
    EXPECT_FALSE(failed->succeeded());
    EXPECT_EQ(failed->standard_error, "problem\n");

    auto killed = run_to_end(shell("kill -KILL $$"));
    ASSERT_TRUE(killed);
    EXPECT_FALSE(killed->exit_status.has_value());
    EXPECT_FALSE(killed->succeeded());
}

TEST(ChildProcess, WithoutInputStandardInputIsEmpty)
{
    auto outcome = run_to_end({ "cat", {}, {} });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->exit_status, 0);
    EXPECT_EQ(outcome->standard_output, "");
}

// Of two entries with one name the later wins, and the child sees it once.
TEST(ChildProcess, EnvironmentVariablesReplaceInheritedOnes)
{
    ::setenv("QUOLL_CHILD_TEST", "inherited", 1);
    ::setenv("QUOLL_CHILD_KEPT", "kept", 1);
    auto outcome = run_to_end({ "/bin/sh", { "-c", "echo \"$QUOLL_CHILD_TEST $QUOLL_CHILD_KEPT\"; env | grep -c '^QUOLL_CHILD_TEST='" },
        { { "QUOLL_CHILD_TEST", "first" }, { "QUOLL_CHILD_TEST", "replaced" } } });
    ::unsetenv("QUOLL_CHILD_TEST");
    ::unsetenv("QUOLL_CHILD_KEPT");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->standard_output, "replaced kept\n1\n");
}

TEST(ChildProcess, MissingProgramIsAnError)
{
    auto outcome = run_to_end({ "quoll-no-such-program-anywhere", {}, {} });
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), std::errc::no_such_file_or_directory);
}

// This test program does not ignore SIGPIPE: had the write raised it, the
// whole program would have ended here.
TEST(ChildProcess, AChildThatStopsReadingGivesBrokenPipeAndIsWaitedFor)
{
    std::string input(4 << 20, 'x');
    auto outcome = run_to_end(shell("exit 0"), input);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), std::errc::broken_pipe);
}

// Output and error pipes can be made but the input's cannot: that failure
// has its own category, so a caller can say which step failed.
TEST(ChildProcess, NoPipeForTheInputIsToldApart)
{
    std::expected<Outcome, std::error_code> outcome;
    {
        test::FewDescriptors left(4);
        outcome = run_to_end({ "cat", {}, {} }, std::string_view("x"));
    }
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().category(), input_stream_category());
    EXPECT_EQ(outcome.error().value(), EMFILE);
    // Without input nothing more is needed than the output streams.
    {
        test::FewDescriptors left(4);
        outcome = run_to_end({ "cat", {}, {} });
    }
    ASSERT_TRUE(outcome) << outcome.error().message();
}

// What a spawned child reads from a pipe, to its end.
static std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

// A signal this process ignores is the default again in the child (which
// then dies of it), and each stream is what was asked for.
TEST(ChildProcess, ASpawnedChildHasDefaultSignalsAndTheStreamsAsked)
{
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGUSR1, &ignored, &previous);
    auto child = spawn(shell("echo out; echo err >&2; kill -USR1 $$; echo survived"),
        { .input = Stream::Null, .output = Stream::Pipe, .error = Stream::Null });
    ::sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(child->input(), -1);
    EXPECT_EQ(child->error(), -1);
    EXPECT_EQ(read_all(child->output()), "out\n");
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->has_value());
}

TEST(ChildProcess, ASpawnedChildEndsWithItsInputOrWhenItsHandleIsDropped)
{
    auto cat = spawn({ "cat", {}, {} }, { .input = Stream::Pipe, .output = Stream::Null, .error = Stream::Null });
    ASSERT_TRUE(cat);
    EXPECT_FALSE(cat->try_wait());
    cat->close_input();
    // Readiness, not timing: cat leaves as soon as its input ends.
    ASSERT_TRUE(cat->wait_for(std::chrono::seconds(60)));
    EXPECT_EQ(cat->try_wait(), std::optional<int>(0));

    pid_t pid = 0;
    {
        auto sleeper = spawn({ "sleep", { "600" }, {} }, { .input = Stream::Null, .output = Stream::Null, .error = Stream::Null });
        ASSERT_TRUE(sleeper);
        pid = sleeper->pid();
    }
    // Killed and reaped: not even a zombie is left under its id.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}
}
