/*
 * Vets the paths a version-control command names, then hands the work to the git service and
 * brings both kinds of failure into one error type. A command that takes a root passes through a
 * root check, or a root-and-file check, whose result goes to `guarded`; that runs the operation
 * only after a pass and wraps git's own error. The exceptions are `git_installed`, which names no
 * path, `git_clone`, which supplies a ready success, and `git_is_repo`, which answers the store's
 * error unwrapped.
 */
#include "commands/git_commands.h"

#include "util/error_code.h"
#include "vcs/git_runner.h"
#include "vcs/repository.h"

#include <filesystem>
#include <utility>

namespace quoll::commands {

namespace fs = std::filesystem;

// Only the member that `code` names is meaningful: here `git` keeps its default, and `message` and
// `code_name` never look at it.
GitCommandError GitCommandError::from_store(store::StoreError error)
{
    GitCommandError wrapped { Code::Store };
    wrapped.store = std::move(error);
    return wrapped;
}

GitCommandError GitCommandError::from_git(git::GitError error)
{
    GitCommandError wrapped { Code::Git };
    wrapped.git = std::move(error);
    return wrapped;
}

// Passes on the carried error's own code, which may be absent; the switch must cover every `Code`,
// since falling past it is undefined behaviour.
std::optional<std::string> GitCommandError::code_name() const
{
    switch (code) {
    case Code::Store:
        return util::error_code(store);
    case Code::Git:
        return util::error_code(git);
    }
    std::unreachable();
}

std::string GitCommandError::message() const
{
    switch (code) {
    case Code::Store:
        return store.message();
    case Code::Git:
        return git.message();
    }
    std::unreachable();
}

// The folder git will run in must lie inside the open workspace.
static std::expected<void, GitCommandError> check_root(workspace::WorkspaceGuard& guard, const std::string& root)
{
    // Only the verdict is kept; the path the guard hands back is dropped.
    auto inside = guard.ensure_inside(root);
    if (!inside)
        return std::unexpected(GitCommandError::from_store(inside.error()));
    return {};
}

// The root, then the file it names (an absolute path replaces the root).
static std::expected<void, GitCommandError> check_root_and_file(workspace::WorkspaceGuard& guard,
    const std::string& root, const std::string& path)
{
    // The root comes first, so a refused root is the error reported even when the file would be
    // refused too.
    if (auto checked = check_root(guard, root); !checked)
        return checked;
    // With root "/w", the path "a/b.json" is checked as "/w/a/b.json", "../x" as a path that
    // climbs out of "/w", and "/etc/x" as itself. `check_root` serves for the joined path because
    // it only asks whether a path lies inside.
    return check_root(guard, store::display_path(fs::path(root) / path));
}

// Runs `operation` once its guard has passed, wrapping git's error.
template <class Operation>
static auto guarded(std::expected<void, GitCommandError> checked, Operation&& operation)
    -> std::expected<typename decltype(operation())::value_type, GitCommandError>
{
    // The check has already run as an argument by the time this is reached; the operation has not,
    // because it arrives as a callable.
    if (!checked)
        return std::unexpected(checked.error());
    // The one real call: the `decltype` uses are unevaluated and only read the value type. It
    // finishes before `guarded` returns, so the callers' lambdas can capture their parameters by
    // reference.
    auto result = operation();
    if (!result)
        return std::unexpected(GitCommandError::from_git(result.error()));
    // A void result has no value to move out, so that case must be chosen at compile time.
    if constexpr (std::is_void_v<typename decltype(operation())::value_type>)
        return {};
    else
        return std::move(*result);
}

bool git_installed()
{
    return git::is_installed();
}

// Does not go through `guarded`, as its error is the plain `StoreError`; a refused root is
// therefore an error, not the answer false.
std::expected<bool, store::StoreError> git_is_repo(workspace::WorkspaceGuard& guard, std::string root)
{
    auto inside = guard.ensure_inside(root);
    if (!inside)
        return std::unexpected(inside.error());
    return git::is_repo(root);
}

std::expected<void, GitCommandError> git_init(workspace::WorkspaceGuard& guard, std::string root)
{
    return guarded(check_root(guard, root), [&] { return git::init(root); });
}

std::expected<std::string, GitCommandError> git_clone(std::string url, std::string parent)
{
    // The empty braces are a successful `std::expected<void, …>`, so the clone always runs and its
    // only possible error is git's.
    return guarded({}, [&] { return git::clone(url, parent); });
}

std::expected<void, GitCommandError> git_add_remote(workspace::WorkspaceGuard& guard, std::string root, std::string name,
    std::string url)
{
    return guarded(check_root(guard, root), [&] { return git::add_remote(root, name, url); });
}

std::expected<git::GitStatus, GitCommandError> git_status(workspace::WorkspaceGuard& guard, std::string root)
{
    return guarded(check_root(guard, root), [&] { return git::status(root); });
}

std::expected<git::FileDiff, GitCommandError> git_diff_file(workspace::WorkspaceGuard& guard, std::string root,
    std::string path)
{
    return guarded(check_root_and_file(guard, root, path), [&] { return git::diff_file(root, path); });
}

std::expected<std::vector<std::string>, GitCommandError> git_list_branches(workspace::WorkspaceGuard& guard,
    std::string root)
{
    return guarded(check_root(guard, root), [&] { return git::list_branches(root); });
}

std::expected<void, GitCommandError> git_commit(workspace::WorkspaceGuard& guard, std::string root, std::string message)
{
    return guarded(check_root(guard, root), [&] { return git::commit(root, message); });
}

std::expected<void, GitCommandError> git_resolve_conflict(workspace::WorkspaceGuard& guard, std::string root,
    std::string path, bool ours)
{
    // The front end's flag becomes a named side here: true keeps `Ours`, false `Theirs`.
    git::Side side = ours ? git::Side::Ours : git::Side::Theirs;
    return guarded(check_root_and_file(guard, root, path), [&] { return git::resolve_conflict(root, path, side); });
}

std::expected<void, GitCommandError> git_create_branch(workspace::WorkspaceGuard& guard, std::string root,
    std::string name)
{
    return guarded(check_root(guard, root), [&] { return git::create_branch(root, name); });
}

std::expected<void, GitCommandError> git_checkout_branch(workspace::WorkspaceGuard& guard, std::string root,
    std::string name)
{
    return guarded(check_root(guard, root), [&] { return git::checkout_branch(root, name); });
}

std::expected<void, GitCommandError> git_fetch(workspace::WorkspaceGuard& guard, std::string root)
{
    return guarded(check_root(guard, root), [&] { return git::fetch(root); });
}

std::expected<git::SyncOutcome, GitCommandError> git_pull(workspace::WorkspaceGuard& guard, std::string root)
{
    return guarded(check_root(guard, root), [&] { return git::pull(root); });
}

std::expected<void, GitCommandError> git_push(workspace::WorkspaceGuard& guard, std::string root)
{
    return guarded(check_root(guard, root), [&] { return git::push(root); });
}

}
