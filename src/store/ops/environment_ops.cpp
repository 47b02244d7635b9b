/*
 * Saves environments, workspace globals and folder settings without leaving secret values in their
 * files. The saves share one sequence: move_secrets_out puts the values into the secret store and
 * returns what the file referred to before, the record is written, and prune_after_write deletes
 * the stored values that fell out of use. Creating, renaming and cloning an environment only
 * prepare a record and a path, then go through save_environment. create_folder_with_settings
 * likewise ends in save_folder_settings.
 */
#include "store/ops/environment_ops.h"

#include "codec/codec.h"
#include "store/ops/names.h"
#include "store/scan/open_workspace.h"
#include "store/ops/request_ops.h"
#include "store/scan/scan_cache.h"
#include "store/secrets/secret_save.h"
#include "store/files/workspace_meta.h"
#include "store/files/yaml_file.h"
#include "util/uuid.h"

namespace quoll::store {

std::filesystem::path environments_dir(const std::filesystem::path& root)
{
    return root / ENVIRONMENT_FOLDER_NAME;
}

std::filesystem::path environment_file(const std::filesystem::path& root, std::string_view name)
{
    return environments_dir(root) / (sanitize_name(name) + std::string(ENVIRONMENT_FILE_SUFFIX));
}

static bool names_environment_file(const std::filesystem::path& path)
{
    // Judged by the name alone: the file need not exist yet, as with a path that
    // create_environment has just chosen.
    return path.filename().native().ends_with(ENVIRONMENT_FILE_SUFFIX);
}

std::expected<SavedEnvironment, StoreError> save_environment(const std::filesystem::path& path,
    const Environment& environment, SecretAccess& access)
{
    // The file at `path` is removed when the name moves the environment to
    // another file, so it must be an environment file.
    if (!names_environment_file(path))
        return std::unexpected(StoreError::message_text("cannot save an environment to '" + display_path(path)
            + "': an environment file's name ends in \".env.yaml\""));

    Environment copy = environment;
    // Secret values enter the store before the file that refers to them is written, and unused
    // ones leave it afterwards. A failure in between can leave a stored value that no file uses,
    // rather than a file whose reference leads nowhere.
    auto before = move_secrets_out(path, copy, access);
    if (!before)
        return std::unexpected(before.error());

    // Passing `path` as the environment's own file keeps it from counting as taken: an unchanged
    // name stays in its file instead of moving to a numbered one.
    auto free = unique_path(folder_of(path), copy.name, ENVIRONMENT_FILE_SUFFIX, path);
    if (!free)
        return std::unexpected(free.error());
    const std::filesystem::path& target = *free;
    if (auto written = write_yaml(target, copy); !written)
        return std::unexpected(written.error());
    // The earlier file goes only once the new one stands, so a failed write leaves the environment
    // under its old name.
    if (auto retired = retire_renamed(path, target); !retired)
        return std::unexpected(retired.error());

    if (auto pruned = prune_after_write(*before, copy, access); !pruned)
        return std::unexpected(pruned.error());
    return SavedEnvironment { display_path(target), std::move(copy) };
}

// The record keeps the name as given; only the file name is numbered. With "Local" taken, the path
// becomes "Local (2).env.yaml", and save_environment, which gets that path as the environment's
// own, settles on it again.
std::expected<std::string, StoreError> create_environment(const std::filesystem::path& root, std::string_view name,
    SecretAccess& access)
{
    auto path = unique_path(environments_dir(root), name, ENVIRONMENT_FILE_SUFFIX, std::nullopt);
    if (!path)
        return std::unexpected(path.error());
    Environment environment { uuid::new_v4(), std::string(name), {}, {} };
    auto saved = save_environment(*path, environment, access);
    if (!saved)
        return std::unexpected(saved.error());
    return std::move(saved->path);
}

// The old path is passed on to the save, which is how save_environment knows which file to remove
// when the name leads to another one.
std::expected<std::string, StoreError> rename_environment(const std::filesystem::path& path, std::string_view new_name,
    SecretAccess& access)
{
    auto environment = read_yaml<Environment>(path);
    if (!environment)
        return std::unexpected(environment.error());
    environment->name = std::string(new_name);
    auto saved = save_environment(path, *environment, access);
    if (!saved)
        return std::unexpected(saved.error());
    return std::move(saved->path);
}

// The copy carries the source's values in clear, so that its save stores
// them under references of its own.
static std::expected<void, StoreError> take_stored_values(Variables& variables, SecretAccess& access)
{
    for (auto& variable : variables) {
        // A plain variable already carries its value, and a secret one without a reference has
        // nothing stored to fetch.
        if (!variable.secret || variable.reference.empty())
            continue;
        auto stored = access.get(variable.reference);
        if (!stored)
            return std::unexpected(StoreError::from_secret(std::move(stored.error())));
        variable.value = stored->value_or(std::string());
        // The reference has to go as well: left in, it would tie the copy to the stored value of
        // its source.
        variable.reference.clear();
    }
    return {};
}

std::expected<std::string, StoreError> clone_environment(const std::filesystem::path& path, SecretAccess& access)
{
    auto copy = read_yaml<Environment>(path);
    if (!copy)
        return std::unexpected(copy.error());
    copy->id = uuid::new_v4();
    copy->name += " copy";
    copy->color.clear();
    // Fetched before any file is written, so a failing secret store leaves no half-made copy
    // behind.
    if (auto taken = take_stored_values(copy->variables, access); !taken)
        return std::unexpected(taken.error());

    auto target = unique_path(folder_of(path), copy->name, ENVIRONMENT_FILE_SUFFIX, std::nullopt);
    if (!target)
        return std::unexpected(target.error());
    auto saved = save_environment(*target, *copy, access);
    if (!saved)
        return std::unexpected(saved.error());
    return std::move(saved->path);
}

std::expected<Variables, StoreError> save_globals(const std::filesystem::path& root, const Variables& globals,
    SecretAccess& access)
{
    std::filesystem::path file = root / WORKSPACE_FILE_NAME;
    // Globals are never written into a workspace file that is missing or
    // that we could not read: that would make a workspace, or lose its name.
    auto meta = read_yaml<WorkspaceMeta>(file);
    if (!meta)
        return std::unexpected(meta.error());

    // The list is replaced, not merged: a global missing from `globals` disappears from the file,
    // and its stored value is pruned below.
    meta->globals = globals;
    auto before = move_secrets_out(file, *meta, access);
    if (!before)
        return std::unexpected(before.error());
    if (auto written = write_yaml(file, *meta); !written)
        return std::unexpected(written.error());
    if (auto pruned = prune_after_write(*before, *meta, access); !pruned)
        return std::unexpected(pruned.error());
    return std::move(meta->globals);
}

// A missing file counts as success, since saving empty settings in a folder that never had any is
// an ordinary case. The cached scan entry is dropped before the file is removed, in the same order
// as write_text_file.
static std::expected<void, StoreError> remove_settings_file(const std::filesystem::path& file)
{
    std::error_code error;
    [[maybe_unused]] auto status = std::filesystem::status(file, error);
    if (error)
        return {};
    forget_cached(file);
    std::filesystem::remove(file, error);
    if (error)
        return std::unexpected(io_error(file, error));
    return {};
}

std::expected<FolderSettings, StoreError> save_folder_settings(const std::filesystem::path& folder,
    const FolderSettings& settings, SecretAccess& access)
{
    std::filesystem::path file = folder / FOLDER_SETTINGS_FILE_NAME;
    FolderSettings copy = settings;
    auto before = move_secrets_out(file, copy, access);
    if (!before)
        return std::unexpected(before.error());

    // The empty settings are what a missing file reads as; they are never
    // written out.
    auto stored = copy == FolderSettings {} ? remove_settings_file(file) : write_yaml(file, copy);
    if (!stored)
        return std::unexpected(stored.error());

    // Runs after a removal too: `copy` then refers to nothing, so the stored values the removed
    // file used are deleted.
    if (auto pruned = prune_after_write(*before, copy, access); !pruned)
        return std::unexpected(pruned.error());
    return copy;
}

std::expected<std::filesystem::path, StoreError> create_folder_with_settings(const std::filesystem::path& parent,
    std::string_view name, const FolderSettings& settings, SecretAccess& access)
{
    // The folder's name can differ from `name` after sanitizing, so callers should go on with the
    // returned path. If the folder exists, its settings are replaced, and empty `settings` remove
    // its settings file.
    std::filesystem::path folder = parent / sanitize_name(name);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(io_error(folder, error));
    if (auto saved = save_folder_settings(folder, settings, access); !saved)
        return std::unexpected(saved.error());
    return folder;
}

}

QUOLL_CODEC_DEFINE(quoll::store::SavedEnvironment);
