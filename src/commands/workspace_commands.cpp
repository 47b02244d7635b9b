/*
 * Carries workspace commands from their arguments to the store. Opening or creating a workspace
 * gives its root to the guard once the store has succeeded; the other commands that take a path
 * have it checked against the guard, so one of those two has to come first. Most go through
 * on_guarded, which hands the checked path to a lambda, while those that need a different error
 * type or a further step call the guard themselves. Store errors are returned to the caller, not
 * handled here.
 */
#include "commands/workspace_commands.h"

#include "codec/codec.h"
#include "commands/guarded_internal.h"
#include "store/ops/create_workspace.h"
#include "store/ops/folder_ops.h"
#include "store/ops/request_ops.h"
#include "store/pointer.h"
#include "vars/secret_access.h"

#include <filesystem>
#include <system_error>

namespace quoll::commands {

namespace fs = std::filesystem;

std::expected<store::Workspace, store::StoreError> open_workspace(workspace::WorkspaceGuard& guard, std::string root)
{
    // The root goes straight to the store, with no guard check, because this command is what
    // decides which workspace the guard holds.
    auto opened = store::open_workspace(root);
    if (!opened)
        return std::unexpected(opened.error());
    // Which secrets are missing is a hint for the user; failing to learn it
    // must not keep the workspace from opening.
    (void)store::resolve_missing_secrets(*opened, secrets::store_access());
    // Set only after the store has opened the workspace, so a failed open leaves the previous
    // workspace usable.
    guard.set(root);
    return opened;
}

std::expected<store::Workspace, store::StoreError> create_workspace(workspace::WorkspaceGuard& guard, std::string root,
    std::string name, std::optional<bool> seed_sample)
{
    // Both branches below assign this before it is read.
    std::expected<store::Workspace, store::StoreError> created;
    // A missing flag counts as true: null and true both create the seeded workspace, and only an
    // explicit false takes the other branch.
    if (seed_sample.value_or(true)) {
        created = store::create_workspace(root, name);
    } else {
        // Scaffolding yields no Workspace to return, so the new folder is opened in a second step;
        // a failure in either step returns before the guard changes.
        auto scaffolded = store::scaffold_workspace(root, name);
        if (!scaffolded)
            return std::unexpected(scaffolded.error());
        created = store::open_workspace(root);
    }
    if (!created)
        return created;
    // Reached by both branches, so a seeded and an unseeded workspace alike become the one the
    // guard holds.
    guard.set(root);
    return created;
}

std::expected<void, store::StoreError> rename_workspace(workspace::WorkspaceGuard& guard, std::string root,
    std::string new_name)
{
    // The lambda runs inside this call, so capturing the local arguments by reference is enough.
    // The guard is not set again after the rename.
    return on_guarded(guard, root, [&](const fs::path& checked) {
        return store::rename_workspace(checked, new_name);
    });
}

std::expected<store::Variables, store::StoreError> save_globals(workspace::WorkspaceGuard& guard, std::string root,
    store::Variables globals)
{
    // The root is checked like any other path, so globals can be saved only for a root the guard
    // accepts.
    return on_guarded(guard, root, [&](const fs::path& checked) {
        return store::save_globals(checked, globals, secrets::store_access());
    });
}

std::expected<store::MissingSecrets, store::StoreError> scan_missing_secrets(workspace::WorkspaceGuard& guard,
    std::string root)
{
    // The same kind of lookup that open_workspace treats as optional is the whole result here, so
    // a failure is returned to the caller.
    return on_guarded(guard, root, [&](const fs::path& checked) {
        return store::scan_missing_secrets(checked, secrets::store_access());
    });
}

std::expected<std::string, store::StoreError> create_environment(workspace::WorkspaceGuard& guard, std::string root,
    std::string name)
{
    // The guard checks the workspace root, not the new environment's path; the name goes to the
    // store as given.
    return on_guarded(guard, root, [&](const fs::path& checked) {
        return store::create_environment(checked, name, secrets::store_access());
    });
}

std::expected<store::SavedEnvironment, store::StoreError> save_environment(workspace::WorkspaceGuard& guard,
    std::string path, store::Environment environment)
{
    // Returns the store's SavedEnvironment rather than echoing the argument, so a caller should go
    // on with the returned value.
    return on_guarded(guard, path, [&](const fs::path& checked) {
        return store::save_environment(checked, environment, secrets::store_access());
    });
}

std::expected<std::string, store::StoreError> rename_environment(workspace::WorkspaceGuard& guard, std::string path,
    std::string new_name)
{
    return on_guarded(guard, path, [&](const fs::path& checked) {
        return store::rename_environment(checked, new_name, secrets::store_access());
    });
}

std::expected<std::string, store::StoreError> clone_environment(workspace::WorkspaceGuard& guard, std::string path)
{
    return on_guarded(guard, path, [&](const fs::path& checked) {
        return store::clone_environment(checked, secrets::store_access());
    });
}

std::expected<store::FolderSettings, store::StoreError> save_folder_settings(workspace::WorkspaceGuard& guard,
    std::string path, store::FolderSettings settings)
{
    // Secret access goes along because the settings are saved through the store, which returns the
    // settings the caller should then hold.
    return on_guarded(guard, path, [&](const fs::path& checked) {
        return store::save_folder_settings(checked, settings, secrets::store_access());
    });
}

std::expected<std::string, store::StoreError> create_folder(workspace::WorkspaceGuard& guard, std::string parent,
    std::string name)
{
    // Only the parent is checked, since the new folder does not exist yet; turning the name into a
    // folder is left to the store.
    return on_guarded(guard, parent, [&](const fs::path& checked) {
        return store::create_folder(checked, name);
    });
}

std::expected<std::string, store::StoreError> rename_dir(workspace::WorkspaceGuard& guard, std::string path,
    std::string new_name)
{
    // Unlike the environment and request renames, this one passes no secret access to the store.
    return on_guarded(guard, path, [&](const fs::path& checked) {
        return store::rename_dir(checked, new_name);
    });
}

std::expected<std::string, store::StoreError> clone_folder(workspace::WorkspaceGuard& guard, std::string path)
{
    return on_guarded(guard, path, [&](const fs::path& checked) {
        return store::clone_folder(checked, secrets::store_access());
    });
}

std::expected<std::string, store::StoreError> create_request(workspace::WorkspaceGuard& guard, std::string dir,
    std::string name, std::optional<std::string> protocol)
{
    return on_guarded(guard, dir, [&](const fs::path& checked) {
        // The default applies only when the protocol is absent; an empty string is passed on as it
        // is.
        return store::create_request(checked, name, protocol.value_or("http"), secrets::store_access());
    });
}

std::expected<store::StoredRequest, store::StoreError> load_request(workspace::WorkspaceGuard& guard, std::string path)
{
    // Does not use on_guarded, because the guard is needed twice: once to check the path and again
    // to read the file.
    auto checked = guard.ensure_inside(path);
    if (!checked)
        return std::unexpected(checked.error());
    // Read through the guard, which checks the file it actually opened: the
    // path cannot be swapped for a link to a file outside after the check.
    auto text = guard.read_inside(*checked);
    if (!text)
        return std::unexpected(text.error());
    auto request = codec::from_yaml<store::StoredRequest>(*text);
    // The error names the path as the caller wrote it, not the checked form, so the message
    // matches what was asked for.
    if (!request)
        return std::unexpected(store::StoreError::yaml_parse(path, std::move(request.error())));
    return std::move(*request);
}

std::expected<std::string, store::StoreError> save_request(workspace::WorkspaceGuard& guard, std::string path,
    store::StoredRequest request)
{
    // The returned string is the store's, so a caller should not assume it equals the path passed
    // in.
    return on_guarded(guard, path, [&](const fs::path& checked) {
        return store::save_request(checked, request, secrets::store_access());
    });
}

std::expected<std::string, store::StoreError> rename_request(workspace::WorkspaceGuard& guard, std::string path,
    std::string new_name)
{
    // The new name is not a path argument and so is not checked by the guard; it reaches the store
    // unchanged.
    return on_guarded(guard, path, [&](const fs::path& checked) {
        return store::rename_request(checked, new_name, secrets::store_access());
    });
}

std::expected<std::string, store::StoreError> clone_request(workspace::WorkspaceGuard& guard, std::string path)
{
    return on_guarded(guard, path, [&](const fs::path& checked) {
        return store::clone_request(checked, secrets::store_access());
    });
}

std::expected<std::string, store::StoreError> move_item(workspace::WorkspaceGuard& guard, std::string source,
    std::string target, bool into)
{
    // on_guarded checks one path, so the source is checked by hand first and the target by the
    // call below. If either check fails, the store is never called.
    auto checked_source = guard.ensure_inside(source);
    if (!checked_source)
        return std::unexpected(checked_source.error());
    return on_guarded(guard, target, [&](const fs::path& checked_target) {
        // The flag decides what the target means: true puts the item inside it, false places the
        // item before it.
        return store::move_item(*checked_source, checked_target, into ? store::MovePlace::Into : store::MovePlace::Before);
    });
}

std::expected<void, store::StoreError> delete_item(workspace::WorkspaceGuard& guard, std::string path)
{
    // One command covers whatever kind of item the path names; the store is given secret access
    // along with the checked path.
    return on_guarded(guard, path, [&](const fs::path& checked) {
        return store::delete_item(checked, secrets::store_access());
    });
}

std::expected<void, CommandError> reveal_in_file_manager(const AppHandle& app, workspace::WorkspaceGuard& guard,
    std::string path)
{
    auto checked = guard.ensure_inside(path);
    if (!checked)
        return std::unexpected(CommandError::from(checked.error()));
    std::error_code error;
    // canonical follows symbolic links and needs the item to exist, so a path that has vanished
    // stops here with a readable message instead of reaching the file manager.
    fs::path resolved = fs::canonical(*checked, error);
    if (error)
        return std::unexpected(CommandError::plain("cannot find '" + path + "': " + error.message()));
    if (auto shown = app.opener.reveal(resolved); !shown)
        return std::unexpected(CommandError::from(shown.error()));
    return {};
}

std::expected<void, CommandError> open_in_file_manager(const AppHandle& app, workspace::WorkspaceGuard& guard,
    std::string path)
{
    auto checked = guard.ensure_inside(path);
    if (!checked)
        return std::unexpected(CommandError::from(checked.error()));
    std::error_code error;
    // With an error code the test does not throw: a missing path, a plain file and a failed lookup
    // all give false and share the one message.
    if (!fs::is_directory(*checked, error))
        return std::unexpected(CommandError::plain("not a folder: " + path));
    if (auto opened = app.opener.open_folder(*checked); !opened)
        return std::unexpected(CommandError::from(opened.error()));
    return {};
}

std::expected<void, store::StoreError> set_active_workspace(workspace::WorkspaceGuard& guard,
    std::optional<std::string> root, std::optional<std::string> environment)
{
    // Without a root the guard is not consulted and any environment argument is ignored.
    if (!root) {
        pointer::clear();
        return {};
    }
    auto checked = guard.ensure_inside(*root);
    if (!checked)
        return std::unexpected(checked.error());
    // The checked form of the path is stored, not the caller's spelling. The guard itself keeps
    // the workspace it had.
    pointer::write(checked->string(), environment);
    return {};
}

std::optional<std::string> take_launch_path(launch::LaunchPath& launch)
{
    // Takes no path from the caller, so no guard is involved.
    return launch.take();
}

}
