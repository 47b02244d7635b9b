#pragma once

// One file of the workspace compared with its version in the last commit:
// field by field for a saved request, git's own textual difference for any
// other file.

#include "codec/record.h"
#include "vcs/git_error.h"
#include "vcs/status.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::git {

// One differing part of a request, described for people: `before` from the
// committed side, `after` from the working side, absent where that side has
// nothing to show.
struct FieldChange {
    std::string label;
    std::optional<std::string> before;
    std::optional<std::string> after;

    bool operator==(const FieldChange&) const = default;
};

struct FileDiff {
    std::string kind; // "request" (field rows) or "text" (git's diff)
    ChangeKind overall = ChangeKind::Modified;
    std::vector<FieldChange> changes; // empty for "text"
    std::string text;                 // empty for "request"

    bool operator==(const FileDiff&) const = default;
};

// Compares `path` (relative to the repository folder) with "HEAD:<path>".
// The working file is read only from inside `folder`, without following a
// symbolic link out of it; an absolute path or one with a ".." component is
// refused (Failed) before anything is read. A side that cannot be read counts
// as absent. When the path ends in ".request.yaml" and every side that is
// there reads as a saved request (at least one is there) the result is
// "request" rows; otherwise "git diff HEAD -- <path>" as text (or, for a
// file git shows nothing for, the file's lines each behind "+"). NotInstalled
// before anything else when git is unavailable.
[[nodiscard]] std::expected<FileDiff, GitError> diff_file(const std::filesystem::path& folder, std::string_view path);

}

template <>
struct quoll::codec::Record<quoll::git::FieldChange> {
    using T = quoll::git::FieldChange;
    static constexpr std::string_view name = "FieldChange";
    static constexpr auto fields = std::tuple {
        field("label", &T::label),
        field("before", &T::before),
        field("after", &T::after),
    };
};
QUOLL_CODEC_DECLARE(quoll::git::FieldChange);

template <>
struct quoll::codec::Record<quoll::git::FileDiff> {
    using T = quoll::git::FileDiff;
    static constexpr std::string_view name = "FileDiff";
    static constexpr auto fields = std::tuple {
        field("kind", &T::kind),
        field("overall", &T::overall),
        field("changes", &T::changes),
        field("text", &T::text),
    };
};
QUOLL_CODEC_DECLARE(quoll::git::FileDiff);
