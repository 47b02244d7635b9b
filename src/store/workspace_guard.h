#pragma once

// The holder of the open workspace's root, and the check that a path named by
// a command or an AI agent lies inside that workspace before anything acts on
// it. Store operations do no containment check of their own: they act on the
// path this guard returns, never on the caller's text.

#include "store/store_error.h"

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace quoll::workspace {

class WorkspaceGuard {
public:
    WorkspaceGuard() = default;
    WorkspaceGuard(const WorkspaceGuard&) = delete;
    WorkspaceGuard& operator=(const WorkspaceGuard&) = delete;

    // Records the root of the workspace just opened or created, in canonical
    // form when the file system can resolve it. Call only after the opening
    // succeeded: a failed open must leave the previous root in place.
    void set(const std::filesystem::path& root);

    // The path with "." and ".." removed lexically, when it is absolute and,
    // with the symbolic links of its longest existing leading part resolved,
    // lies at or under the root (whole components). Missing trailing names
    // are allowed, but only where nothing at all stands: a dangling or looping
    // symbolic link is refused, since a write would follow it out of the
    // workspace. Fails with NoWorkspaceOpen or OutsideWorkspace.
    [[nodiscard]] std::expected<std::filesystem::path, store::StoreError> ensure_inside(const std::filesystem::path& path) const;

    // As `ensure_inside`, but the root itself is refused too: for deleting,
    // renaming, cloning and the destination of a move, where acting on the
    // workspace folder would destroy or escape the workspace.
    [[nodiscard]] std::expected<std::filesystem::path, store::StoreError> ensure_inside_not_root(const std::filesystem::path& path) const;

    // The bytes of a regular file inside the workspace, checked on the file
    // actually opened: it is reached from the root without following any
    // symbolic link, must still be what the path resolves to after opening,
    // and must have a single hard link (a second one could be a door to a
    // file outside). Folders, devices and pipes are OutsideWorkspace; file
    // system failures are Io naming the path exactly as given.
    [[nodiscard]] std::expected<std::string, store::StoreError> read_inside(const std::filesystem::path& path) const;

private:
    [[nodiscard]] std::optional<std::filesystem::path> root_copy() const;

    // Held only to copy or replace the root, never across a file-system call.
    mutable std::mutex m_mutex;
    std::optional<std::filesystem::path> m_root;
};

}
