#pragma once

// Every version-control step drives the `git` executable found on the search
// path, one child process per step, through the invocation built here. Git
// runs with repository hooks and the file-system monitor switched off, so a
// repository cannot make us run its own programs that way, and with terminal
// prompts disabled, so a step that needs credentials fails instead of
// waiting; the child process layer also gives it a session of its own,
// standard input from /dev/null and no inherited descriptor.

#include "util/child_process.h"
#include "vcs/git_error.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::git {

// "git -C <folder> -c core.hooksPath=/dev/null -c core.fsmonitor=false",
// then `arguments`, with GIT_TERMINAL_PROMPT=0 added to the inherited
// environment. The working folder is not changed: "-C" selects the folder.
[[nodiscard]] child_process::Command git(const std::filesystem::path& folder, std::vector<std::string> arguments = {});

// Whether `git --version` (no prefix, no added environment) started and
// exited with status 0. Asked once per process, on first use; callers that
// arrive meanwhile wait for that answer, and it is never asked again, so git
// installed or removed later is seen only by the next process.
[[nodiscard]] bool is_installed();

// Runs a prepared invocation to its end. NotInstalled without starting
// anything when git is unavailable; CannotRun when it cannot be started or
// its streams fail; Failed with the decoded, trimmed standard error when it
// exits unsuccessfully or is ended by a signal. On success, git's standard
// output as raw bytes.
[[nodiscard]] std::expected<std::string, GitError> run(const child_process::Command& invocation);

// Starts a prepared invocation and waits for it, for the steps that judge
// git's outcome themselves. Only a failure to start it or to collect its
// streams is an error (CannotRun), except that a child given `input` that
// gets no standard-input stream is Failed with "failed to open git stdin";
// availability is the caller's to check.
[[nodiscard]] std::expected<child_process::Outcome, GitError> start(
    const child_process::Command& invocation, std::optional<std::string_view> input = std::nullopt);

// Git's output bytes as UTF-8, every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string decoded(std::string_view bytes);

// Decoded, then without Unicode white space at either end: the form in which
// git's messages and single-value answers are shown.
[[nodiscard]] std::string decoded_trimmed(std::string_view bytes);

}
