#pragma once

// Bringing the current branch up to date with its upstream, telling a pull
// that stopped on merge conflicts (an outcome the user settles) apart from
// one that failed (an error).

#include "codec/record.h"
#include "vcs/git_error.h"

#include <expected>
#include <filesystem>
#include <string>

namespace quoll::git {

struct SyncOutcome {
    bool conflicted = false;
    std::string detail; // git's trimmed standard output, or the conflict notice

    bool operator==(const SyncOutcome&) const = default;
};

// What a pull that left conflicts reports instead of git's output.
inline constexpr std::string_view MERGE_CONFLICT_NOTICE = "Merge left conflicts \u2014 resolve them in your git tool.";

// "pull --no-edit --no-rebase": always a merge, whatever the user's pull
// settings say, so that "ours" and "theirs" in a conflict mean this folder
// and the upstream. When it fails, the status decides: conflicts give
// {conflicted, MERGE_CONFLICT_NOTICE}; otherwise Failed with the pull's
// trimmed standard error, or the status's own error.
[[nodiscard]] std::expected<SyncOutcome, GitError> pull(const std::filesystem::path& folder);

}

template <>
struct quoll::codec::Record<quoll::git::SyncOutcome> {
    using T = quoll::git::SyncOutcome;
    static constexpr std::string_view name = "SyncOutcome";
    static constexpr auto fields = std::tuple {
        field("conflicted", &T::conflicted),
        field("detail", &T::detail),
    };
};
QUOLL_CODEC_DECLARE(quoll::git::SyncOutcome);
