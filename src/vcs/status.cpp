#include "vcs/status.h"

#include "codec/codec.h"
#include "vcs/git_runner.h"
#include "vcs/status_internal.h"

#include <charconv>
#include <limits>

namespace quoll::git {

// Fields of the porcelain v2 records before their path: "1 XY sub mH mI mW hH
// hI path", "2 XY sub mH mI mW hH hI Xscore path", "u XY sub m1 m2 m3 mW h1
// h2 h3 path" (git-status(1), "Porcelain Format Version 2").
static constexpr size_t ORDINARY_PIECES = 8;
static constexpr size_t RENAMED_PIECES = 9;
static constexpr size_t UNMERGED_PIECES = 10;

static constexpr std::string_view DETACHED_HEAD_RECORD = "# branch.head (detached)";

// The last of the first `pieces` pieces of `text` split at single spaces (so
// it keeps any spaces of its own), or nothing when there are fewer pieces.
static std::optional<std::string_view> last_piece(std::string_view text, size_t pieces)
{
    size_t at = 0;
    for (size_t space = 1; space < pieces; ++space) {
        size_t found = text.find(' ', at);
        if (found == std::string_view::npos)
            return std::nullopt;
        at = found + 1;
    }
    return text.substr(at);
}

static ChangeKind ordinary_change(std::string_view fields)
{
    std::string_view code = fields.substr(0, fields.find(' '));
    char x = code.size() > 0 ? code[0] : '.';
    char y = code.size() > 1 ? code[1] : '.';
    if (x == 'A')
        return ChangeKind::Added;
    if (x == 'D' || y == 'D')
        return ChangeKind::Deleted;
    return ChangeKind::Modified;
}

static bool is_ascii_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// An unsigned 32-bit decimal number with at most one leading "+"; anything
// else (empty, other characters, out of range) reads as 0.
static uint32_t count_or_zero(std::string_view digits)
{
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    uint32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return 0;
    return value;
}

// "+<ahead> -<behind>"; a later token of the same sign wins.
static void read_ahead_behind(std::string_view rest, GitStatus& status)
{
    size_t at = 0;
    while (at < rest.size()) {
        while (at < rest.size() && is_ascii_space(rest[at]))
            ++at;
        size_t end = at;
        while (end < rest.size() && !is_ascii_space(rest[end]))
            ++end;
        std::string_view token = rest.substr(at, end - at);
        if (token.starts_with('+'))
            status.ahead = count_or_zero(token.substr(1));
        else if (token.starts_with('-'))
            status.behind = count_or_zero(token.substr(1));
        at = end;
    }
}

static void read_header(std::string_view record, GitStatus& status)
{
    static constexpr std::string_view HEAD = "# branch.head ";
    static constexpr std::string_view UPSTREAM = "# branch.upstream ";
    static constexpr std::string_view AHEAD_BEHIND = "# branch.ab ";
    if (record.starts_with(HEAD)) {
        if (record != DETACHED_HEAD_RECORD)
            status.branch = std::string(record.substr(HEAD.size()));
        return;
    }
    if (record.starts_with(UPSTREAM)) {
        status.upstream = std::string(record.substr(UPSTREAM.size()));
        return;
    }
    if (record.starts_with(AHEAD_BEHIND))
        read_ahead_behind(record.substr(AHEAD_BEHIND.size()), status);
}

// Walks the NUL-terminated records of the output; what follows the last NUL
// is no record.
class Records {
public:
    explicit Records(std::string_view text)
        : m_rest(text)
    {
    }
    std::optional<std::string_view> next()
    {
        size_t end = m_rest.find('\0');
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string_view record = m_rest.substr(0, end);
        m_rest.remove_prefix(end + 1);
        return record;
    }

private:
    std::string_view m_rest;
};

GitStatus parse_status(std::string_view output)
{
    std::string text = decoded(output);
    GitStatus status;
    Records records(text);
    while (auto record = records.next()) {
        if (record->size() < 2)
            continue;
        std::string_view kind = record->substr(0, 2);
        std::string_view fields = record->substr(2);
        if (kind == "# ") {
            read_header(*record, status);
        } else if (kind == "1 ") {
            if (auto path = last_piece(fields, ORDINARY_PIECES))
                status.entries.push_back({ std::string(*path), ordinary_change(fields) });
        } else if (kind == "2 ") {
            // With -z the path before the rename or copy is the next record,
            // whatever it holds (a one-letter name included).
            (void)records.next();
            if (auto path = last_piece(fields, RENAMED_PIECES))
                status.entries.push_back({ std::string(*path), ChangeKind::Renamed });
        } else if (kind == "u ") {
            if (auto path = last_piece(fields, UNMERGED_PIECES)) {
                status.entries.push_back({ std::string(*path), ChangeKind::Conflicted });
                status.has_conflicts = true;
            }
        } else if (kind == "? ") {
            status.entries.push_back({ std::string(fields), ChangeKind::Untracked });
        }
    }
    status.has_remote = status.upstream.has_value();
    return status;
}

std::expected<GitStatus, GitError> status(const std::filesystem::path& folder)
{
    auto output = run(git(folder, { "status", "--porcelain=v2", "--branch", "--untracked-files=all", "-z" }));
    if (!output)
        return std::unexpected(output.error());
    GitStatus parsed = parse_status(*output);
    if (!parsed.upstream) {
        auto remotes = run(git(folder, { "remote" }));
        parsed.has_remote = remotes && !remotes->empty();
    }
    return parsed;
}

}

QUOLL_CODEC_DEFINE(quoll::git::GitEntry);
QUOLL_CODEC_DEFINE(quoll::git::GitStatus);
