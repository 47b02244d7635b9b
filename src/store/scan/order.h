#pragma once

// A folder's ".order.yaml": the user's arrangement of its children as a list of
// order keys (see `entry_key`). The file is advisory: stale keys are ignored,
// unlisted children follow the listed ones by name, and a damaged file reads
// as no file.

#include "store/store_error.h"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quoll::store {

// The listed keys; empty for a missing, unreadable or malformed file (anything
// but one YAML sequence of texts). Never fails.
[[nodiscard]] std::vector<std::string> read_order(const std::filesystem::path& folder);

// Writes the list as given (no sorting, duplicates kept), creating the folder
// when it is missing.
[[nodiscard]] std::expected<void, StoreError> write_order(const std::filesystem::path& folder, const std::vector<std::string>& keys);

// The order keys of the folder's children in the order a scan shows them,
// computed on this thread without the scan cache. Every request file is read
// whole; one that does not parse as a request fails the call.
[[nodiscard]] std::expected<std::vector<std::string>, StoreError> ordered_child_keys(const std::filesystem::path& folder);

// Rewrites the list as the current display order with `key` moved (or added)
// right after the first `after`, or at the end when `after` is not there.
[[nodiscard]] std::expected<void, StoreError> place_after(const std::filesystem::path& folder, const std::string& after, const std::string& key);

// Replaces the first `old_key` by `new_key`. Writes nothing when the keys are
// equal or the list does not hold `old_key`.
[[nodiscard]] std::expected<void, StoreError> replace_order_key(const std::filesystem::path& folder, const std::string& old_key, const std::string& new_key);

}
