#pragma once

// The per-workspace history of sent requests: ".quoll/history.jsonl" under the
// workspace root, one compact JSON `HistoryEntry` a line, oldest first. Only
// redacted copies are ever written, so the file holds no secret value.
//
// Appends, deletes and clears of one history file are serialised in this
// process, and a delete replaces the file atomically, so neither loses an
// entry appended while it runs.

#include "model/history.h"
#include "model/secret_values.h"
#include "store/store_error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

namespace quoll::store {

// The workspace's private folder, which version control is told to ignore.
inline constexpr std::string_view WORKSPACE_PRIVATE_FOLDER = ".quoll";

// The history file of the workspace at `root`; the disk is not consulted.
[[nodiscard]] std::filesystem::path history_file(const std::filesystem::path& root);

// Appends the entry's redacted copy (see model::redacted; `substitute` is the
// variables layer's substitution) as one line, creating ".quoll" and the file
// when missing. The caller's entry is not changed. Never reads the file.
[[nodiscard]] std::expected<void, StoreError> append_history(const std::filesystem::path& root,
    const model::HistoryEntry& entry, const model::SpecSubstitution& substitute);

// At most `limit` entries, newest first. Blank lines and lines that are not an
// entry are skipped and do not count; lines older than the last one needed are
// never parsed. No file gives an empty list; an unreadable one (or one that is
// not UTF-8) is `Io` naming it.
[[nodiscard]] std::expected<std::vector<model::HistoryEntry>, StoreError> load_history(const std::filesystem::path& root,
    size_t limit);

// Removes every entry with this `ts` and exactly this `url`; blank lines go
// too, lines that are not entries stay. The file is replaced atomically, or
// removed when nothing remains. No file is no error; an unreadable one is
// `Io` and is left as it was.
[[nodiscard]] std::expected<void, StoreError> delete_history_entry(const std::filesystem::path& root, uint64_t ts,
    std::string_view url);

// Removes the history file; the ".quoll" folder stays.
[[nodiscard]] std::expected<void, StoreError> clear_history(const std::filesystem::path& root);

}
