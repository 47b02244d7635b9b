#pragma once

// The bodies of the history and example commands: the per-workspace history
// of sends from the window, and the examples saved beside a request file.
// The guarded argument is the workspace root for the history and the request
// file for its examples; the store redacts every entry and example it writes.

#include "model/example.h"
#include "model/history.h"
#include "store/store_error.h"
#include "store/workspace_guard.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quoll::commands {

// Newest first, at most `limit` entries that parse.
[[nodiscard]] std::expected<std::vector<model::HistoryEntry>, store::StoreError> load_history(
    workspace::WorkspaceGuard& guard, std::string workspace_root, uint64_t limit);
[[nodiscard]] std::expected<void, store::StoreError> append_history(workspace::WorkspaceGuard& guard,
    std::string workspace_root, model::HistoryEntry entry);
[[nodiscard]] std::expected<void, store::StoreError> delete_history_entry(workspace::WorkspaceGuard& guard,
    std::string workspace_root, uint64_t ts, std::string url);
[[nodiscard]] std::expected<void, store::StoreError> clear_history(workspace::WorkspaceGuard& guard,
    std::string workspace_root);

[[nodiscard]] std::expected<std::vector<model::Example>, store::StoreError> load_examples(
    workspace::WorkspaceGuard& guard, std::string path);
[[nodiscard]] std::expected<std::vector<model::ExampleMeta>, store::StoreError> load_example_metas(
    workspace::WorkspaceGuard& guard, std::string path);
[[nodiscard]] std::expected<void, store::StoreError> save_example(workspace::WorkspaceGuard& guard, std::string path,
    model::Example example);
[[nodiscard]] std::expected<void, store::StoreError> rename_example(workspace::WorkspaceGuard& guard, std::string path,
    std::string id, std::string new_name);
[[nodiscard]] std::expected<void, store::StoreError> delete_example(workspace::WorkspaceGuard& guard, std::string path,
    std::string id);

}
