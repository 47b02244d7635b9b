#pragma once

// Whether a folder is a workspace root: it holds the workspace file, or the
// former identity's one that opening would upgrade. Operations that would
// destroy or leave the workspace (deleting, renaming or cloning the root,
// moving an item next to it, scaffolding over it) refuse such a folder.

#include <filesystem>

namespace quoll::store {

[[nodiscard]] bool holds_workspace_file(const std::filesystem::path& folder);

// Whether anything at all stands at `path`, a dangling link included.
[[nodiscard]] bool has_entry(const std::filesystem::path& path);

}
