/*
 * Builds git invocations, runs them as child processes and sorts what comes back into output or a
 * GitError. The usual path is `git` to `run`, which checks availability, goes through `start` and
 * turns an unsuccessful exit into Failed. A caller that reads the exit status itself uses `start`
 * directly.
 */
#include "vcs/git_runner.h"

#include "util/utf8.h"
#include "util/white_space.h"

#include <new>
#include <utility>

namespace quoll::git {

// What a commit whose message cannot be handed to git fails with.
static constexpr std::string_view NO_INPUT_STREAM = "failed to open git stdin";

child_process::Command git(const std::filesystem::path& folder, std::vector<std::string> arguments)
{
    child_process::Command command;
    command.program = "git";
    command.arguments = { "-C", folder.native(), "-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false" };
    // Appended last because "-C" and "-c" are global options, which git accepts only ahead of the
    // subcommand: { "fetch" } ends up after them.
    command.arguments.insert(command.arguments.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    command.environment = { { "GIT_TERMINAL_PROMPT", "0" } };
    return command;
}

static bool probe_git()
{
    auto outcome = child_process::run_to_end({ "git", { "--version" }, {} });
    return outcome && outcome->succeeded();
}

bool is_installed()
{
    // A function-local static: initialised once, and concurrent first callers
    // wait for the probe instead of starting their own.
    static const bool AVAILABLE = probe_git();
    return AVAILABLE;
}

std::string decoded(std::string_view bytes)
{
    return utf8::to_valid(bytes);
}

std::string decoded_trimmed(std::string_view bytes)
{
    // The decoded temporary lives until this full expression ends, so the trimmed text is copied
    // out in time.
    return std::string(white_space::trim(decoded(bytes)));
}

std::expected<child_process::Outcome, GitError> start(const child_process::Command& invocation, std::optional<std::string_view> input)
{
    auto outcome = child_process::run_to_end(invocation, input);
    // Tested before the general case below, which would otherwise report this as CannotRun.
    if (!outcome && outcome.error().category() == child_process::input_stream_category())
        return std::unexpected(GitError::failed(std::string(NO_INPUT_STREAM)));
    if (!outcome)
        return std::unexpected(GitError::cannot_run(outcome.error()));
    return std::move(*outcome);
}

std::expected<std::string, GitError> run(const child_process::Command& invocation)
{
    if (!is_installed())
        return std::unexpected(GitError::not_installed());
    auto outcome = start(invocation);
    if (!outcome)
        return std::unexpected(outcome.error());
    if (!outcome->succeeded())
        return std::unexpected(GitError::failed(decoded_trimmed(outcome->standard_error)));
    return std::move(outcome->standard_output);
}

}
