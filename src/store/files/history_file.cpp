#include "store/files/history_file.h"

#include "codec/codec.h"
#include "model/redaction.h"
#include "store/files/confined_folder.h"
#include "store/files/file_locks_internal.h"
#include "util/atomic_file.h"
#include "util/lines.h"
#include "util/utf8.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unistd.h>

namespace quoll::store {

static constexpr std::string_view HISTORY_FILE_NAME = "history.jsonl";

std::filesystem::path history_file(const std::filesystem::path& root)
{
    return root / WORKSPACE_PRIVATE_FOLDER / HISTORY_FILE_NAME;
}

// A history grows with every send and keeps whole response bodies, so it may
// pass the cap of other workspace files by far; this still stops a link to a
// device or a runaway file from exhausting memory.
static constexpr std::uintmax_t HISTORY_MAX_BYTES = 512u << 20;

// The private folder, reached from the root without following a link out of
// the workspace; nothing when it does not exist and `missing` says not to make it.
static std::expected<std::optional<ConfinedFolder>, StoreError> private_folder(const std::filesystem::path& root,
    MissingFolders missing)
{
    std::filesystem::path path = root / WORKSPACE_PRIVATE_FOLDER;
    std::error_code absent;
    if (missing == MissingFolders::Fail && !std::filesystem::exists(std::filesystem::symlink_status(path, absent)))
        return std::optional<ConfinedFolder> {};
    auto folder = ConfinedFolder::open(root, path, missing);
    if (!folder)
        return std::unexpected(folder.error());
    return std::optional<ConfinedFolder>(std::move(*folder));
}

static std::expected<std::optional<std::string>, StoreError> read_history_text(const std::filesystem::path& root)
{
    auto folder = private_folder(root, MissingFolders::Fail);
    if (!folder)
        return std::unexpected(folder.error());
    if (!*folder)
        return std::nullopt;
    auto text = (*folder)->read(std::string(HISTORY_FILE_NAME), HISTORY_MAX_BYTES);
    if (!text)
        return std::unexpected(text.error());
    if (*text && !utf8::is_valid(**text))
        return std::unexpected(io_error(history_file(root), std::make_error_code(std::errc::illegal_byte_sequence)));
    return text;
}

static std::expected<std::string, StoreError> history_line(const model::HistoryEntry& entry,
    const model::SpecSubstitution& substitute)
{
    try {
        return codec::to_json_compact(model::redacted(entry, substitute)) + "\n";
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(StoreError::json(error.what()));
    }
}

std::expected<void, StoreError> append_history(const std::filesystem::path& root, const model::HistoryEntry& entry,
    const model::SpecSubstitution& substitute)
{
    auto line = history_line(entry, substitute);
    if (!line)
        return std::unexpected(line.error());

    auto folder = ConfinedFolder::open(root, root / WORKSPACE_PRIVATE_FOLDER, MissingFolders::Create);
    if (!folder)
        return std::unexpected(folder.error());
    std::filesystem::path file = history_file(root);
    auto lock = lock_file(file);
    auto fd = folder->open_file(std::string(HISTORY_FILE_NAME), O_WRONLY | O_APPEND | O_CREAT);
    if (!fd)
        return std::unexpected(fd.error());
    std::error_code failed = util::append_to_open_file(*fd, *line);
    ::close(*fd);
    if (failed)
        return std::unexpected(io_error(file, failed));
    return {};
}

static bool is_blank(std::string_view line)
{
    return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

static std::optional<model::HistoryEntry> parse_entry(std::string_view line)
{
    auto entry = codec::from_json_text<model::HistoryEntry>(line);
    if (!entry)
        return std::nullopt;
    return std::move(*entry);
}

std::expected<std::vector<model::HistoryEntry>, StoreError> load_history(const std::filesystem::path& root, size_t limit)
{
    // A delete replaces the file by renaming, so this read sees one whole
    // version; an append in flight at most adds a partial last line, which
    // does not parse and is skipped.
    auto text = read_history_text(root);
    if (!text)
        return std::unexpected(text.error());
    std::vector<model::HistoryEntry> entries;
    if (!*text || limit == 0)
        return entries;
    auto lines = lines::split(**text);
    for (auto line = lines.rbegin(); line != lines.rend() && entries.size() < limit; ++line) {
        if (is_blank(*line))
            continue;
        if (auto entry = parse_entry(*line))
            entries.push_back(std::move(*entry));
    }
    return entries;
}

static bool is_entry_of(std::string_view line, uint64_t ts, std::string_view url)
{
    auto entry = parse_entry(line);
    return entry && entry->ts == ts && entry->url == url;
}

std::expected<void, StoreError> delete_history_entry(const std::filesystem::path& root, uint64_t ts, std::string_view url)
{
    std::filesystem::path file = history_file(root);
    // Held from the read to the replacement, so that an append waits instead
    // of landing in the old file after it was read.
    auto lock = lock_file(file);
    auto folder = private_folder(root, MissingFolders::Fail);
    if (!folder)
        return std::unexpected(folder.error());
    if (!*folder)
        return {};
    std::string name(HISTORY_FILE_NAME);
    auto text = (*folder)->read(name, HISTORY_MAX_BYTES);
    if (!text)
        return std::unexpected(text.error());
    if (!*text)
        return {};
    if (!utf8::is_valid(**text))
        return std::unexpected(io_error(file, std::make_error_code(std::errc::illegal_byte_sequence)));

    std::string kept;
    for (std::string_view line : lines::split(**text)) {
        if (is_blank(line) || is_entry_of(line, ts, url))
            continue;
        kept.append(line);
        kept.push_back('\n');
    }

    if (kept.empty())
        return (*folder)->remove(name);
    return (*folder)->write(name, kept);
}

std::expected<void, StoreError> clear_history(const std::filesystem::path& root)
{
    auto lock = lock_file(history_file(root));
    auto folder = private_folder(root, MissingFolders::Fail);
    if (!folder)
        return std::unexpected(folder.error());
    if (!*folder)
        return {};
    return (*folder)->remove(std::string(HISTORY_FILE_NAME));
}

}
