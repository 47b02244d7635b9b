#include "vcs/diff_file.h"

#include "codec/codec.h"
#include "store/files/stored_request.h"
#include "store/workspace_guard.h"
#include "util/lines.h"
#include "util/utf8.h"
#include "util/white_space.h"
#include "vcs/git_runner.h"
#include "vcs/request_diff_internal.h"

namespace quoll::git {

namespace fs = std::filesystem;

// A path that is absolute or climbs with ".." could name a file outside the
// repository, both for "HEAD:<path>" and for the working file.
static bool stays_inside(std::string_view path)
{
    fs::path relative(path);
    if (relative.is_absolute())
        return false;
    for (const auto& part : relative)
        if (part == "..")
            return false;
    return true;
}

static std::optional<std::string> committed_text(const fs::path& folder, std::string_view path)
{
    auto shown = run(git(folder, { "show", "HEAD:" + std::string(path) }));
    if (!shown)
        return std::nullopt;
    return decoded(*shown);
}

// Read through a guard rooted at the repository, so a symbolic link (or a
// second hard link) cannot turn the working file into one outside it.
static std::optional<std::string> working_text(const fs::path& folder, std::string_view path)
{
    workspace::WorkspaceGuard repository;
    repository.set(folder);
    auto bytes = repository.read_inside(folder / fs::path(path));
    if (!bytes || !utf8::is_valid(*bytes))
        return std::nullopt;
    return std::move(*bytes);
}

static ChangeKind overall_change(bool has_committed, bool has_working)
{
    if (has_committed == has_working)
        return ChangeKind::Modified;
    return has_working ? ChangeKind::Added : ChangeKind::Deleted;
}

static std::optional<store::StoredRequest> as_request(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    auto request = codec::from_yaml<store::StoredRequest>(*text);
    if (!request)
        return std::nullopt;
    return std::move(*request);
}

static std::optional<Rows> request_rows(const std::optional<std::string>& committed, const std::optional<std::string>& working)
{
    auto old_request = as_request(committed);
    auto new_request = as_request(working);
    // A side that is there but does not read as a request (a working file
    // full of conflict markers, say) would show every field as removed or
    // added; git's own text tells what really changed.
    if ((committed && !old_request) || (working && !new_request))
        return std::nullopt;
    if (old_request && new_request)
        return compare_requests(*old_request, *new_request);
    if (new_request)
        return summary_rows(*new_request, LoneSide::Working);
    if (old_request)
        return summary_rows(*old_request, LoneSide::Committed);
    return std::nullopt;
}

// Every line of the file behind "+": what a file git has no diff for yet
// (an untracked one) looks like as an addition.
static std::string as_added_lines(std::string_view text)
{
    std::string out;
    for (std::string_view line : lines::split(text)) {
        if (!out.empty())
            out += '\n';
        out += '+';
        out += line;
    }
    return out;
}

static std::expected<std::string, GitError> text_difference(const fs::path& folder, std::string_view path, const std::optional<std::string>& working)
{
    // Only a failure to start counts: a diff that exits unsuccessfully still
    // shows whatever it printed.
    auto outcome = start(git(folder, { "diff", "HEAD", "--", std::string(path) }));
    if (!outcome)
        return std::unexpected(outcome.error());
    std::string text = decoded(outcome->standard_output);
    if (working && white_space::is_blank(text))
        return as_added_lines(*working);
    return text;
}

std::expected<FileDiff, GitError> diff_file(const fs::path& folder, std::string_view path)
{
    if (!is_installed())
        return std::unexpected(GitError::not_installed());
    if (!stays_inside(path))
        return std::unexpected(GitError::failed("the file to compare must be a relative path inside the repository"));

    auto committed = committed_text(folder, path);
    auto working = working_text(folder, path);
    ChangeKind overall = overall_change(committed.has_value(), working.has_value());

    if (path.ends_with(store::REQUEST_FILE_SUFFIX)) {
        if (auto rows = request_rows(committed, working))
            return FileDiff { "request", overall, std::move(*rows), {} };
    }
    auto text = text_difference(folder, path, working);
    if (!text)
        return std::unexpected(text.error());
    return FileDiff { "text", overall, {}, std::move(*text) };
}

}

QUOLL_CODEC_DEFINE(quoll::git::FieldChange);
QUOLL_CODEC_DEFINE(quoll::git::FileDiff);
