#pragma once

// The bodies of the version-control commands: each checks the folders and
// files it names against the open workspace, then calls one operation of
// the version-control service and answers its result. Git runs in the
// folder the front end named (the guard only vets it), and a file is passed
// on as the path relative to that folder that the front end sent.

#include "store/store_error.h"
#include "store/workspace_guard.h"
#include "vcs/diff_file.h"
#include "vcs/git_error.h"
#include "vcs/pull.h"
#include "vcs/status.h"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quoll::commands {

// The error of every version-control command but `git_is_repo`: the
// workspace check's, or git's, each shown as its own text alone.
struct GitCommandError {
    enum class Code {
        Store,
        Git,
    };

    Code code;
    store::StoreError store { store::StoreError::Code::Message, {}, {} };
    git::GitError git { git::GitError::Code::Failed, {}, {} };

    static GitCommandError from_store(store::StoreError error);
    static GitCommandError from_git(git::GitError error);

    std::string message() const;
    // The code of the error it carries: the front end hears what failed,
    // not that this wrapper did.
    std::optional<std::string> code_name() const;
};

[[nodiscard]] bool git_installed();
[[nodiscard]] std::expected<bool, store::StoreError> git_is_repo(workspace::WorkspaceGuard& guard, std::string root);
[[nodiscard]] std::expected<void, GitCommandError> git_init(workspace::WorkspaceGuard& guard, std::string root);
// The one command that names a folder outside the open workspace: it makes
// the folder a workspace is then opened from.
[[nodiscard]] std::expected<std::string, GitCommandError> git_clone(std::string url, std::string parent);
[[nodiscard]] std::expected<void, GitCommandError> git_add_remote(workspace::WorkspaceGuard& guard, std::string root,
    std::string name, std::string url);
[[nodiscard]] std::expected<git::GitStatus, GitCommandError> git_status(workspace::WorkspaceGuard& guard, std::string root);
[[nodiscard]] std::expected<git::FileDiff, GitCommandError> git_diff_file(workspace::WorkspaceGuard& guard,
    std::string root, std::string path);
[[nodiscard]] std::expected<std::vector<std::string>, GitCommandError> git_list_branches(
    workspace::WorkspaceGuard& guard, std::string root);
[[nodiscard]] std::expected<void, GitCommandError> git_commit(workspace::WorkspaceGuard& guard, std::string root,
    std::string message);
[[nodiscard]] std::expected<void, GitCommandError> git_resolve_conflict(workspace::WorkspaceGuard& guard,
    std::string root, std::string path, bool ours);
[[nodiscard]] std::expected<void, GitCommandError> git_create_branch(workspace::WorkspaceGuard& guard,
    std::string root, std::string name);
[[nodiscard]] std::expected<void, GitCommandError> git_checkout_branch(workspace::WorkspaceGuard& guard,
    std::string root, std::string name);
[[nodiscard]] std::expected<void, GitCommandError> git_fetch(workspace::WorkspaceGuard& guard, std::string root);
[[nodiscard]] std::expected<git::SyncOutcome, GitCommandError> git_pull(workspace::WorkspaceGuard& guard, std::string root);
[[nodiscard]] std::expected<void, GitCommandError> git_push(workspace::WorkspaceGuard& guard, std::string root);

}
