#pragma once

// The state of a repository as git's porcelain status reports it: branch,
// upstream, distance to the upstream, and every changed, untracked and
// conflicted path.

#include "codec/record.h"
#include "vcs/git_error.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quoll::git {

// How one path changed; also the overall change of a compared file.
enum class ChangeKind {
    Added,
    Modified,
    Deleted,
    Renamed, // renames and copies alike
    Untracked,
    Conflicted,
};

struct GitEntry {
    std::string path; // relative to the repository folder, exactly as git printed it
    ChangeKind change = ChangeKind::Modified;

    bool operator==(const GitEntry&) const = default;
};

struct GitStatus {
    std::optional<std::string> branch;   // absent on a detached head
    std::optional<std::string> upstream; // as git names it, e.g. "origin/main"
    bool has_remote = false;             // an upstream, or any configured remote
    uint32_t ahead = 0;
    uint32_t behind = 0;
    std::vector<GitEntry> entries; // in git's order
    bool has_conflicts = false;

    bool operator==(const GitStatus&) const = default;
};

// Runs "status --porcelain=v2 --branch --untracked-files=all -z" and, only
// when it names no upstream, "remote" to learn whether any remote exists. A
// failing status is the error; a failing "remote" only leaves `has_remote`
// false. Malformed records are skipped, never an error.
[[nodiscard]] std::expected<GitStatus, GitError> status(const std::filesystem::path& folder);

}

template <>
struct quoll::codec::Enum<quoll::git::ChangeKind> {
    using E = quoll::git::ChangeKind;
    static constexpr std::string_view name = "ChangeKind";
    static constexpr std::array variants {
        std::pair { E::Added, std::string_view("added") },
        std::pair { E::Modified, std::string_view("modified") },
        std::pair { E::Deleted, std::string_view("deleted") },
        std::pair { E::Renamed, std::string_view("renamed") },
        std::pair { E::Untracked, std::string_view("untracked") },
        std::pair { E::Conflicted, std::string_view("conflicted") },
    };
};

template <>
struct quoll::codec::Record<quoll::git::GitEntry> {
    using T = quoll::git::GitEntry;
    static constexpr std::string_view name = "GitEntry";
    static constexpr auto fields = std::tuple {
        field("path", &T::path),
        field("change", &T::change),
    };
};
QUOLL_CODEC_DECLARE(quoll::git::GitEntry);

template <>
struct quoll::codec::Record<quoll::git::GitStatus> {
    using T = quoll::git::GitStatus;
    static constexpr std::string_view name = "GitStatus";
    static constexpr auto fields = std::tuple {
        field("branch", &T::branch),
        field("upstream", &T::upstream),
        field("hasRemote", &T::has_remote),
        field("ahead", &T::ahead),
        field("behind", &T::behind),
        field("entries", &T::entries),
        field("hasConflicts", &T::has_conflicts),
    };
};
QUOLL_CODEC_DECLARE(quoll::git::GitStatus);
