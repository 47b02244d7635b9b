#pragma once

// The scan of a workspace's folder tree into the nodes the window shows. Each
// folder's entries fan out over the shared work-stealing pool; request files
// whose size and modification time match the in-memory scan cache are not
// read. The tree that comes back does not depend on the number of threads.

#include "store/files/folder_settings.h"
#include "store/scan/node.h"
#include "store/secrets/secret_refs.h"
#include "store/store_error.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::store {

// The workspace root's one rule (".env" is no child) is the dot rule that
// holds at every depth, so the role changes nothing in the result today; it is
// kept so callers say which folder they mean.
enum class FolderRole {
    Root,
    Inner,
};

struct ScannedFolder {
    FolderSettings settings; // the folder's "settings.yaml", or the defaults
    std::vector<Node> nodes; // its children in display order
    // Found beneath the folder: request files and sub-folder settings, in
    // listing order. The folder's own settings are the caller's to add.
    LabeledRefs refs;
};

// The folder's entries sorted by file name as raw bytes (a name that is a
// prefix of another comes first). Io naming the folder when it cannot be
// opened or read.
[[nodiscard]] std::expected<std::vector<std::filesystem::directory_entry>, StoreError> sorted_dir(const std::filesystem::path& folder);

// Which entries of a folder are children in the tree, by name alone: a folder
// unless its name is UTF-8 and starts with "." (".env", ".quoll", ".git"; a
// name that is not UTF-8 shows as ""), and a file whose name is UTF-8 and ends
// in ".request.yaml". The scan and the order operations both apply it.
[[nodiscard]] bool is_child_folder_name(std::string_view name);
[[nodiscard]] bool is_request_file_name(std::string_view name);

// The name a child goes by in its folder's ".order.yaml": a request file's
// name without ".request.yaml", any other entry's whole name; empty when the
// last component is missing or not UTF-8. Looks only at the path.
[[nodiscard]] std::string entry_key(const std::filesystem::path& path);

// Scans `folder` and everything beneath it. `misses` counts the request files
// read because the cache held no matching entry; it is only ever added to. Any
// failure anywhere below fails the whole scan (one of several concurrent
// failures wins). A symbolic link to a folder already on the path from
// `folder` down is left out, so a looping tree still ends.
[[nodiscard]] std::expected<ScannedFolder, StoreError> scan_dir(const std::filesystem::path& folder, FolderRole role, std::atomic<uint64_t>& misses);

}
