/*
 * Runs a merging pull and, when git exits unsuccessfully, asks the repository's status whether
 * conflicts are the reason.
 */
#include "vcs/pull.h"

#include "codec/codec.h"
#include "vcs/git_runner.h"
#include "vcs/status.h"

namespace quoll::git {

std::expected<SyncOutcome, GitError> pull(const std::filesystem::path& folder)
{
    if (!is_installed())
        return std::unexpected(GitError::not_installed());
    // `start` rather than `run`, which would turn a conflicted merge's unsuccessful exit into
    // Failed before the status could be asked.
    auto outcome = start(git(folder, { "pull", "--no-edit", "--no-rebase" }));
    if (!outcome)
        return std::unexpected(outcome.error());
    if (outcome->succeeded())
        return SyncOutcome { false, decoded_trimmed(outcome->standard_output) };

    auto after = git::status(folder);
    if (!after)
        return std::unexpected(after.error());
    if (after->has_conflicts)
        return SyncOutcome { true, std::string(MERGE_CONFLICT_NOTICE) };
    return std::unexpected(GitError::failed(decoded_trimmed(outcome->standard_error)));
}

}

QUOLL_CODEC_DEFINE(quoll::git::SyncOutcome);
