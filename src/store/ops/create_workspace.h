#pragma once

// Bringing a workspace into being, and renaming it. A folder is a workspace
// when it holds "quoll.workspace.yaml".

#include "store/scan/open_workspace.h"
#include "store/store_error.h"

#include <expected>
#include <filesystem>
#include <string_view>

namespace quoll::store {

// Creates the folder (with missing ancestors), its workspace file with
// `name` (unchanged, possibly empty) and no globals, the private ".quoll"
// folder, and a ".gitignore" ignoring it unless one exists. A folder that
// already holds a workspace file, or the former identity's, is refused with
// `Message`: its name, globals and history belong to that workspace.
// Returns the folder as given.
[[nodiscard]] std::expected<std::filesystem::path, StoreError> scaffold_workspace(const std::filesystem::path& folder,
    std::string_view name);

// Scaffolds, adds the sample request "Get IP" (root folder) and the sample
// environment "Local" (".env") holding its "baseUrl", and opens the result.
// A sample file whose name is already taken is left as it is.
[[nodiscard]] std::expected<Workspace, StoreError> create_workspace(const std::filesystem::path& folder,
    std::string_view name);

// Sets the workspace file's `name` (unchanged, possibly empty) and writes it
// back with its globals; keys the file holds beyond those two are dropped.
[[nodiscard]] std::expected<void, StoreError> rename_workspace(const std::filesystem::path& root, std::string_view name);

}
