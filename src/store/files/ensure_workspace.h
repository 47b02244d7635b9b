#pragma once

// The check that a folder is a workspace, which first brings a workspace left
// in the former identity's layout ("larkspur.workspace.yaml", ".larkspur") up
// to date in place.

#include "store/store_error.h"

#include <expected>
#include <filesystem>
#include <string_view>

namespace quoll::store {

inline constexpr std::string_view GITIGNORE_FILE_NAME = ".gitignore";

// Upgrades a legacy workspace when "quoll.workspace.yaml" is missing, then
// succeeds when that file exists. Fails with NotWorkspace (the root as given)
// when it does not, or with Io when a rename or the ".gitignore" write fails;
// renames already made stay.
[[nodiscard]] std::expected<void, StoreError> ensure_workspace(const std::filesystem::path& root);

// Renames "larkspur.workspace.yaml" to "quoll.workspace.yaml", ".larkspur" to
// ".quoll" when that is free, and adds ".quoll/" to a ".gitignore" that names
// only the former private folder. Called by `ensure_workspace` when the legacy
// workspace file is a regular file and the current one is missing.
[[nodiscard]] std::expected<void, StoreError> upgrade_legacy_workspace(const std::filesystem::path& root);

}
