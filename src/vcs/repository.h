#pragma once

// The repository operations behind the version-control commands. Each takes
// the repository folder as an absolute path (a clone, the folder that
// receives the new repository), runs git there through the runner and waits
// for it on the calling thread. None retries, and none removes anything
// when a step fails: the repository stays as git left it.

#include "vcs/git_error.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::git {

// Whether the folder itself holds an entry ".git" (a folder, or a file as in
// a linked worktree), following symbolic links. Git is not run.
[[nodiscard]] bool is_repo(const std::filesystem::path& folder);

// "git init"; then, when the folder has no ".gitignore" at all, writes one
// that keeps the workspace's per-machine state out of commits. An existing
// ".gitignore" is left as it is, even an empty one. A failed write is
// CannotRun, with the repository already created.
[[nodiscard]] std::expected<void, GitError> init(const std::filesystem::path& folder);

// The folder name a clone of `url` gets: the trimmed URL without trailing
// "/", its last piece after "/", ":" or "\", less a final ".git";
// "repository" when that leaves nothing, "." or "..".
[[nodiscard]] std::string repo_dir_name(std::string_view url);

// Clones `url` (exactly as given) into `parent` joined with
// `repo_dir_name(url)` and answers that path as text. A relative parent is
// refused: it would land wherever this process happens to stand.
[[nodiscard]] std::expected<std::string, GitError> clone(std::string_view url, const std::filesystem::path& parent);

[[nodiscard]] std::expected<void, GitError> fetch(const std::filesystem::path& folder);

// Pushes to the branch's upstream; a branch without one is pushed to
// "origin" under its own name and that becomes its upstream.
[[nodiscard]] std::expected<void, GitError> push(const std::filesystem::path& folder);

// Stages every change of the working tree, then commits with `message` as
// the whole commit message, handed to git byte for byte on standard input.
[[nodiscard]] std::expected<void, GitError> commit(const std::filesystem::path& folder, std::string_view message);

// Adds a remote. A name or URL beginning with "-" is refused before git
// runs, so neither can be read as an option.
[[nodiscard]] std::expected<void, GitError> add_remote(const std::filesystem::path& folder, std::string_view name, std::string_view url);

// The local branches, in git's order.
[[nodiscard]] std::expected<std::vector<std::string>, GitError> list_branches(const std::filesystem::path& folder);

// Create-and-switch, and switch. An empty name or one beginning with "-" is
// refused before git runs. The name is always followed by "--", so git reads
// it only as a branch or commit, never as paths whose uncommitted changes a
// checkout would throw away (a branch called "." must not discard work).
[[nodiscard]] std::expected<void, GitError> create_branch(const std::filesystem::path& folder, std::string_view name);
[[nodiscard]] std::expected<void, GitError> checkout_branch(const std::filesystem::path& folder, std::string_view name);

enum class Side {
    Ours,
    Theirs,
};

// Takes one side of a conflicted file and stages it. A path that git does not
// list as unmerged is refused (Failed) before anything changes, so the edits
// of a file that is not in conflict are never replaced. When staging fails,
// the checkout of the chosen side has already happened and stays.
[[nodiscard]] std::expected<void, GitError> resolve_conflict(const std::filesystem::path& folder, std::string_view path, Side side);

}
