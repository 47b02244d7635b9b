#pragma once

// The bodies of the workspace commands: opening and creating workspaces,
// reading and saving its files, editing the request tree, and the desktop
// state around it (the active-workspace pointer, the launch folder, the file
// manager).
//
// Every path argument passes the workspace guard before anything else, and
// the store acts on the path the guard returned (guarded_internal.h).
// Everything else is the store's: names, files, secrets.

#include "commands/command_error.h"
#include "commands/launch_path.h"
#include "commands/services.h"
#include "store/files/environment.h"
#include "store/files/folder_settings.h"
#include "store/files/stored_request.h"
#include "store/files/variable.h"
#include "store/ops/environment_ops.h"
#include "store/scan/open_workspace.h"
#include "store/secrets/missing_secrets.h"
#include "store/store_error.h"
#include "store/workspace_guard.h"

#include <expected>
#include <optional>
#include <string>

namespace quoll::commands {

// Opens the workspace at `root` with its missing secrets looked up (left
// null when the lookup fails) and makes it the one the guard holds. A
// failure leaves the guard as it was.
[[nodiscard]] std::expected<store::Workspace, store::StoreError> open_workspace(workspace::WorkspaceGuard& guard,
    std::string root);
// A seeded workspace unless `seed_sample` is false, then as `open_workspace`
// without the missing-secret lookup.
[[nodiscard]] std::expected<store::Workspace, store::StoreError> create_workspace(workspace::WorkspaceGuard& guard,
    std::string root, std::string name, std::optional<bool> seed_sample);
[[nodiscard]] std::expected<void, store::StoreError> rename_workspace(workspace::WorkspaceGuard& guard,
    std::string root, std::string new_name);
[[nodiscard]] std::expected<store::Variables, store::StoreError> save_globals(workspace::WorkspaceGuard& guard,
    std::string root, store::Variables globals);
[[nodiscard]] std::expected<store::MissingSecrets, store::StoreError> scan_missing_secrets(
    workspace::WorkspaceGuard& guard, std::string root);

[[nodiscard]] std::expected<std::string, store::StoreError> create_environment(workspace::WorkspaceGuard& guard,
    std::string root, std::string name);
[[nodiscard]] std::expected<store::SavedEnvironment, store::StoreError> save_environment(
    workspace::WorkspaceGuard& guard, std::string path, store::Environment environment);
[[nodiscard]] std::expected<std::string, store::StoreError> rename_environment(workspace::WorkspaceGuard& guard,
    std::string path, std::string new_name);
[[nodiscard]] std::expected<std::string, store::StoreError> clone_environment(workspace::WorkspaceGuard& guard,
    std::string path);

[[nodiscard]] std::expected<store::FolderSettings, store::StoreError> save_folder_settings(
    workspace::WorkspaceGuard& guard, std::string path, store::FolderSettings settings);
[[nodiscard]] std::expected<std::string, store::StoreError> create_folder(workspace::WorkspaceGuard& guard,
    std::string parent, std::string name);
[[nodiscard]] std::expected<std::string, store::StoreError> rename_dir(workspace::WorkspaceGuard& guard,
    std::string path, std::string new_name);
[[nodiscard]] std::expected<std::string, store::StoreError> clone_folder(workspace::WorkspaceGuard& guard,
    std::string path);

// "http" when no protocol is given.
[[nodiscard]] std::expected<std::string, store::StoreError> create_request(workspace::WorkspaceGuard& guard,
    std::string dir, std::string name, std::optional<std::string> protocol);
[[nodiscard]] std::expected<store::StoredRequest, store::StoreError> load_request(workspace::WorkspaceGuard& guard,
    std::string path);
[[nodiscard]] std::expected<std::string, store::StoreError> save_request(workspace::WorkspaceGuard& guard,
    std::string path, store::StoredRequest request);
[[nodiscard]] std::expected<std::string, store::StoreError> rename_request(workspace::WorkspaceGuard& guard,
    std::string path, std::string new_name);
[[nodiscard]] std::expected<std::string, store::StoreError> clone_request(workspace::WorkspaceGuard& guard,
    std::string path);

// Both paths are checked, the source first, before anything moves.
[[nodiscard]] std::expected<std::string, store::StoreError> move_item(workspace::WorkspaceGuard& guard,
    std::string source, std::string target, bool into);
[[nodiscard]] std::expected<void, store::StoreError> delete_item(workspace::WorkspaceGuard& guard, std::string path);

// The item, resolved on disk, shown selected in the file manager.
[[nodiscard]] std::expected<void, CommandError> reveal_in_file_manager(const AppHandle& app,
    workspace::WorkspaceGuard& guard, std::string path);
// Fails with "not a folder: {}" for anything but an existing folder.
[[nodiscard]] std::expected<void, CommandError> open_in_file_manager(const AppHandle& app,
    workspace::WorkspaceGuard& guard, std::string path);

// No root: clears the active-workspace pointer. A root: checked, then written
// to the pointer with the environment's name.
[[nodiscard]] std::expected<void, store::StoreError> set_active_workspace(workspace::WorkspaceGuard& guard,
    std::optional<std::string> root, std::optional<std::string> environment);
// The launch folder, once: a second call answers none until the shell stores another.
[[nodiscard]] std::optional<std::string> take_launch_path(launch::LaunchPath& launch);

}
