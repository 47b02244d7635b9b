#include "store/files/history_file.h"

#include "codec/codec.h"
#include "model/redaction.h"
#include "store/files/file_locks_internal.h"
#include "store/files/yaml_file.h"
#include "util/atomic_file.h"
#include "util/lines.h"

#include <nlohmann/json.hpp>
#include <string>

namespace quoll::store {

static constexpr std::string_view HISTORY_FILE_NAME = "history.jsonl";

std::filesystem::path history_file(const std::filesystem::path& root)
{
    return root / WORKSPACE_PRIVATE_FOLDER / HISTORY_FILE_NAME;
}

// "Nothing can be found there": the status cannot be read at all.
static bool is_absent(const std::filesystem::path& path)
{
    std::error_code error;
    [[maybe_unused]] auto status = std::filesystem::status(path, error);
    return static_cast<bool>(error);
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
    std::filesystem::path folder = root / WORKSPACE_PRIVATE_FOLDER;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(io_err(folder, error));

    auto line = history_line(entry, substitute);
    if (!line)
        return std::unexpected(line.error());

    std::filesystem::path file = folder / HISTORY_FILE_NAME;
    auto lock = lock_file(file);
    if (auto failed = util::append_to_file(file, *line))
        return std::unexpected(io_err(file, failed));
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
    std::filesystem::path file = history_file(root);
    if (is_absent(file))
        return std::vector<model::HistoryEntry> {};
    // A delete replaces the file by renaming, so this read sees one whole
    // version; an append in flight at most adds a partial last line, which
    // does not parse and is skipped.
    auto text = read_text_file(file);
    if (!text)
        return std::unexpected(text.error());
    std::vector<model::HistoryEntry> entries;
    if (limit == 0)
        return entries;
    auto lines = lines::split(*text);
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
    if (is_absent(file))
        return {};
    auto text = read_text_file(file);
    if (!text)
        return std::unexpected(text.error());

    std::string kept;
    for (std::string_view line : lines::split(*text)) {
        if (is_blank(line) || is_entry_of(line, ts, url))
            continue;
        kept.append(line);
        kept.push_back('\n');
    }

    if (kept.empty()) {
        std::error_code error;
        std::filesystem::remove(file, error);
        if (error)
            return std::unexpected(io_err(file, error));
        return {};
    }
    if (auto error = util::write_file_atomically(file, kept))
        return std::unexpected(io_err(file, error));
    return {};
}

std::expected<void, StoreError> clear_history(const std::filesystem::path& root)
{
    std::filesystem::path file = history_file(root);
    auto lock = lock_file(file);
    if (is_absent(file))
        return {};
    std::error_code error;
    std::filesystem::remove(file, error);
    if (error)
        return std::unexpected(io_err(file, error));
    return {};
}

}
