/*
 * Builds request records and writes them to disk, with creating, renaming and cloning all ending
 * in `save_request`. A save works on its own copy: secret values leave the record, a file name is
 * chosen, the file is written, the earlier file is retired, and its order key and examples follow.
 * Secret references that fell out of use are pruned last. Each step returns at its first error, so
 * the order decides what is left on disk.
 */
#include "store/ops/request_ops.h"

#include "store/files/examples_file.h"
#include "store/ops/names.h"
#include "store/scan/order.h"
#include "store/scan/scan.h"
#include "store/scan/scan_cache.h"
#include "store/secrets/secret_reissue.h"
#include "store/secrets/secret_save.h"
#include "store/files/yaml_file.h"
#include "util/uuid.h"

namespace quoll::store {

StoredRequest new_request(std::string_view name)
{
    StoredRequest request;
    request.id = uuid::new_v4();
    request.name = std::string(name);
    request.protocol = "http";
    request.method = "GET";
    request.auth = model::NoAuth {};
    return request;
}

// Looks at the last path component only, and the comparison is case-sensitive.
static bool names_request_file(const std::filesystem::path& path)
{
    return path.filename().native().ends_with(REQUEST_FILE_SUFFIX);
}

std::expected<bool, StoreError> retire_renamed(const std::filesystem::path& old_file, const std::filesystem::path& new_file)
{
    // A save that keeps its file name ends here, before any disk access.
    if (old_file == new_file)
        return false;
    std::error_code error;
    // `status` follows links, so a link to a folder is judged as a folder below and left in place.
    auto status = std::filesystem::status(old_file, error);
    if (error)
        return false;
    // A save replaces a file; a folder of that name was never the record's
    // earlier version.
    if (std::filesystem::is_directory(status))
        return false;
    std::error_code old_error;
    std::error_code new_error;
    // Links and dot segments are resolved first, so two spellings of one file compare equal.
    // Removing the old spelling would then delete what was just saved.
    auto old_canonical = std::filesystem::canonical(old_file, old_error);
    auto new_canonical = std::filesystem::canonical(new_file, new_error);
    bool both_failed = old_error && new_error;
    bool same_file = !old_error && !new_error && old_canonical == new_canonical;
    if (both_failed || same_file)
        return false;
    forget_cached(old_file);
    std::filesystem::remove(old_file, error);
    if (error)
        return std::unexpected(io_error(old_file, error));
    return true;
}

// Steps after the write that make the rename complete: the order key and
// the examples file follow the new file name.
static std::expected<void, StoreError> follow_rename(const std::filesystem::path& old_file,
    const std::filesystem::path& new_file)
{
    // One folder is enough for both keys, because a save picks its target in the folder of the old
    // path.
    if (auto replaced = replace_order_key(folder_of(old_file), entry_key(old_file), entry_key(new_file)); !replaced)
        return replaced;
    return carry_examples_file(old_file, new_file);
}

std::expected<std::string, StoreError> save_request(const std::filesystem::path& path, const StoredRequest& request,
    SecretAccess& access)
{
    // Refused before anything else: the old file at `path` is removed when
    // the name moves the request elsewhere, and it must be a request file.
    if (!names_request_file(path))
        return std::unexpected(StoreError::message_text(
            "cannot save a request to '" + display_path(path) + "': a request file's name ends in \".request.yaml\""));

    StoredRequest copy = request;
    // Runs before the write so that the file receives references instead of values. The result is
    // held until the pruning at the end, which compares it with the saved copy.
    auto before = move_secrets_out(path, copy, access);
    if (!before)
        return std::unexpected(before.error());

    // Passing `path` marks that file as the request's own. Without it, an unchanged name would
    // find its own file in the way and move to another one on each save.
    auto free = unique_request_path(folder_of(path), copy.name, path);
    if (!free)
        return std::unexpected(free.error());
    const std::filesystem::path& target = *free;
    if (auto written = write_yaml(target, copy); !written)
        return std::unexpected(written.error());

    auto retired = retire_renamed(path, target);
    if (!retired)
        return std::unexpected(retired.error());
    if (*retired) {
        if (auto followed = follow_rename(path, target); !followed)
            return std::unexpected(followed.error());
    }

    // Comes last because the earlier file may still hold these references: had a step above failed
    // after an early pruning, that file would point at deleted secrets.
    if (auto pruned = prune_after_write(*before, copy, access); !pruned)
        return std::unexpected(pruned.error());
    return display_path(target);
}

std::expected<std::string, StoreError> create_request(const std::filesystem::path& folder, std::string_view name,
    std::string_view protocol, SecretAccess& access)
{
    // There is no earlier file to name here, so a file already using the name makes the request
    // take another one.
    auto path = unique_request_path(folder, name, std::nullopt);
    if (!path)
        return std::unexpected(path.error());
    StoredRequest request = new_request(name);
    request.protocol = std::string(protocol);
    return save_request(*path, request, access);
}

std::expected<std::string, StoreError> rename_request(const std::filesystem::path& path, std::string_view new_name,
    SecretAccess& access)
{
    auto request = read_yaml<StoredRequest>(path);
    if (!request)
        return std::unexpected(request.error());
    // Only the name changes, so the request keeps its `id` and its secret references across the
    // rename.
    request->name = std::string(new_name);
    return save_request(path, *request, access);
}

std::expected<std::string, StoreError> clone_request(const std::filesystem::path& path, SecretAccess& access)
{
    auto copy = read_yaml<StoredRequest>(path);
    if (!copy)
        return std::unexpected(copy.error());
    copy->id = uuid::new_v4();
    // The suffix is added each time: cloning "Login" gives "Login copy", and cloning that gives
    // "Login copy copy".
    copy->name += " copy";
    // Must precede the save. If both files held the same reference, a later save that dropped it
    // from one would delete the secret the other still uses.
    if (auto reissued = as_store_error(reissue_item_secrets(copy->variables, copy->auth, &copy->tls, access)); !reissued)
        return std::unexpected(reissued.error());

    std::filesystem::path folder = folder_of(path);
    auto free = unique_request_path(folder, copy->name, std::nullopt);
    if (!free)
        return std::unexpected(free.error());
    const std::filesystem::path& target = *free;
    auto saved = save_request(target, *copy, access);
    if (!saved)
        return std::unexpected(saved.error());
    // `target` was free, so the save wrote there (its own file counts as its
    // own): the examples and the order key follow it.
    if (auto copied = copy_examples_file(path, target); !copied)
        return std::unexpected(copied.error());
    if (auto placed = place_after(folder, entry_key(path), entry_key(target)); !placed)
        return std::unexpected(placed.error());
    return *saved;
}

}
