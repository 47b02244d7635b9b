#include "vcs/repository.h"

#include "util/atomic_file.h"
#include "util/lines.h"
#include "util/white_space.h"
#include "vcs/git_runner.h"

#include <sys/stat.h>

namespace quoll::git {

namespace fs = std::filesystem;

// What `init` writes when the folder has none: the workspace's ".quoll"
// folder holds run history and per-machine state, never meant for a commit.
static constexpr std::string_view GITIGNORE_TEXT = "# Quoll local-only state (run history, per-machine). Never commit this.\n"
                                                   ".quoll/\n";

// The name a clone falls back to when the URL yields none of its own.
static constexpr std::string_view FALLBACK_CLONE_NAME = "repository";

// Whether an argument would reach git as an option rather than a value.
static bool looks_like_option(std::string_view argument)
{
    return argument.starts_with('-');
}

static bool exists_following_links(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

static std::expected<void, GitError> run_step(const fs::path& folder, std::vector<std::string> arguments)
{
    auto output = run(git(folder, std::move(arguments)));
    if (!output)
        return std::unexpected(output.error());
    return {};
}

bool is_repo(const fs::path& folder)
{
    return exists_following_links(folder / ".git");
}

std::expected<void, GitError> init(const fs::path& folder)
{
    if (auto created = run_step(folder, { "init" }); !created)
        return created;
    fs::path ignore_file = folder / ".gitignore";
    if (exists_following_links(ignore_file))
        return {};
    if (auto error = util::write_file_atomically(ignore_file, GITIGNORE_TEXT))
        return std::unexpected(GitError::cannot_run(error));
    return {};
}

std::string repo_dir_name(std::string_view url)
{
    std::string_view name = white_space::trim(url);
    while (name.ends_with('/'))
        name.remove_suffix(1);
    if (size_t last = name.find_last_of("/:\\"); last != std::string_view::npos)
        name.remove_prefix(last + 1);
    if (name.size() >= 4 && name.ends_with(".git"))
        name.remove_suffix(4);
    if (name.empty() || name == "." || name == "..")
        return std::string(FALLBACK_CLONE_NAME);
    return std::string(name);
}

std::expected<std::string, GitError> clone(std::string_view url, const fs::path& parent)
{
    if (!parent.is_absolute())
        return std::unexpected(GitError::failed("the folder to clone into must be an absolute path"));
    std::string name = repo_dir_name(url);
    if (auto cloned = run_step(parent, { "clone", "--", std::string(url), name }); !cloned)
        return std::unexpected(cloned.error());
    return decoded((parent / name).native());
}

std::expected<void, GitError> fetch(const fs::path& folder)
{
    return run_step(folder, { "fetch" });
}

// A probe that cannot start at all counts as "no upstream": the push that
// follows then reports why git does not run.
static bool has_upstream(const fs::path& folder)
{
    auto probe = start(git(folder, { "rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}" }));
    return probe && probe->succeeded();
}

std::expected<void, GitError> push(const fs::path& folder)
{
    if (has_upstream(folder))
        return run_step(folder, { "push" });
    auto head = run(git(folder, { "rev-parse", "--abbrev-ref", "HEAD" }));
    if (!head)
        return std::unexpected(head.error());
    return run_step(folder, { "push", "-u", "origin", decoded_trimmed(*head) });
}

std::expected<void, GitError> commit(const fs::path& folder, std::string_view message)
{
    if (auto staged = run_step(folder, { "add", "-A" }); !staged)
        return staged;
    if (!is_installed())
        return std::unexpected(GitError::not_installed());
    // "-F -": the message comes on standard input exactly as given, with no
    // editor, no trimming by us and no added line end.
    auto outcome = start(git(folder, { "commit", "-F", "-" }), message);
    if (!outcome)
        return std::unexpected(outcome.error());
    if (!outcome->succeeded())
        return std::unexpected(GitError::failed(decoded_trimmed(outcome->standard_error)));
    return {};
}

std::expected<void, GitError> add_remote(const fs::path& folder, std::string_view name, std::string_view url)
{
    if (looks_like_option(name) || looks_like_option(url))
        return std::unexpected(GitError::failed("remote name and URL must not start with '-'"));
    return run_step(folder, { "remote", "add", std::string(name), std::string(url) });
}

std::expected<std::vector<std::string>, GitError> list_branches(const fs::path& folder)
{
    auto output = run(git(folder, { "for-each-ref", "--format=%(refname:short)", "refs/heads/" }));
    if (!output)
        return std::unexpected(output.error());
    std::string text = decoded(*output);
    std::vector<std::string> names;
    for (std::string_view line : lines::split(text)) {
        std::string_view name = white_space::trim(line);
        if (!name.empty())
            names.emplace_back(name);
    }
    return names;
}

static bool is_acceptable_branch_name(std::string_view name)
{
    return !name.empty() && !looks_like_option(name);
}

std::expected<void, GitError> create_branch(const fs::path& folder, std::string_view name)
{
    if (!is_acceptable_branch_name(name))
        return std::unexpected(GitError::failed("invalid branch name"));
    return run_step(folder, { "checkout", "-b", std::string(name), "--" });
}

std::expected<void, GitError> checkout_branch(const fs::path& folder, std::string_view name)
{
    if (!is_acceptable_branch_name(name))
        return std::unexpected(GitError::failed("invalid branch name"));
    return run_step(folder, { "checkout", std::string(name), "--" });
}

// Paths are taken literally: a "*" or a ":(glob)" in a file's name must not
// widen a checkout to other files whose uncommitted edits it would replace.
static constexpr std::string_view LITERAL_PATHS = "--literal-pathspecs";

// Whether git lists `path` itself (not a folder above it) among the
// unmerged entries of the index: the files a merge left in conflict.
static std::expected<bool, GitError> is_unmerged(const fs::path& folder, std::string_view path)
{
    auto listed = run(git(folder, { std::string(LITERAL_PATHS), "ls-files", "--unmerged", "-z", "--", std::string(path) }));
    if (!listed)
        return std::unexpected(listed.error());
    fs::path wanted = fs::path(path).lexically_normal();
    // Each record is "<mode> <object> <stage>\t<path>", ended by a NUL.
    std::string_view records = *listed;
    while (!records.empty()) {
        size_t end = records.find('\0');
        std::string_view record = records.substr(0, end);
        records.remove_prefix(end == std::string_view::npos ? records.size() : end + 1);
        size_t tab = record.find('\t');
        if (tab != std::string_view::npos && fs::path(record.substr(tab + 1)).lexically_normal() == wanted)
            return true;
    }
    return false;
}

std::expected<void, GitError> resolve_conflict(const fs::path& folder, std::string_view path, Side side)
{
    // Checking out one side of a file that is not in conflict would replace
    // its uncommitted edits with the staged version, without a word.
    auto unmerged = is_unmerged(folder, path);
    if (!unmerged)
        return std::unexpected(unmerged.error());
    if (!*unmerged)
        return std::unexpected(GitError::failed(
            "'" + std::string(path) + "' is not in conflict, so there is no side to take; its changes were left as they are"));
    std::string which = side == Side::Ours ? "--ours" : "--theirs";
    if (auto taken = run_step(folder, { std::string(LITERAL_PATHS), "checkout", which, "--", std::string(path) }); !taken)
        return taken;
    return run_step(folder, { std::string(LITERAL_PATHS), "add", "--", std::string(path) });
}

}
