/*
 * Creates, renames, clones, deletes and moves the folders and request files of a workspace,
 * keeping the order files and stored secrets in step with the disk. Paths from callers first lose
 * a trailing separator, because parent, name and order key are all taken from the last component.
 * Changes on disk come before the order file is updated, so a failed rename or copy leaves the
 * order as it was. Cloning rewrites each record with a new identity and its own secrets, while a
 * move keeps both.
 */
#include "store/ops/folder_ops.h"

#include "store/files/confined_folder.h"
#include "store/files/environment.h"
#include "store/files/examples_file.h"
#include "store/files/folder_settings.h"
#include "store/ops/names.h"
#include "store/scan/open_workspace.h"
#include "store/scan/order.h"
#include "store/scan/scan.h"
#include "store/scan/scan_cache.h"
#include "store/secrets/secret_delete.h"
#include "store/secrets/secret_reissue.h"
#include "store/files/stored_request.h"
#include "store/ops/workspace_root_internal.h"
#include "store/files/yaml_file.h"
#include "util/utf8.h"
#include "util/uuid.h"

#include <algorithm>
#include <set>
#include <vector>

namespace quoll::store {

// The name a clone starts from when the folder's own name cannot be used.
static constexpr std::string_view FALLBACK_FOLDER_NAME = "folder";

// "a/b/" names the folder "a/b": its parent is "a" and its name "b".
static std::filesystem::path without_trailing_separator(const std::filesystem::path& path)
{
    // A path ending in a separator has an empty file name, and its parent_path is the same path
    // without the separator. The root "/" is its own parent and is returned unchanged.
    if (!path.has_filename() && path.has_parent_path() && path.parent_path() != path.root_path())
        return path.parent_path();
    return path;
}

// `folder` is the path as the caller spelled it, so the message shows what was asked for and not
// the trimmed form.
static StoreError refused_root(std::string_view action, const std::filesystem::path& folder)
{
    return StoreError::message_text(
        "cannot " + std::string(action) + " '" + display_path(folder) + "': it is the workspace folder itself");
}

// Follows links, so a link to a folder counts as a folder. A path that is missing or cannot be
// examined counts as none.
static bool is_directory_entry(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::expected<std::string, StoreError> create_folder(const std::filesystem::path& parent, std::string_view name)
{
    // An existing folder of that name is not an error: it is used as it is and its path returned.
    std::filesystem::path folder = parent / sanitize_name(name);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(io_error(folder, error));
    return display_path(folder);
}

std::expected<std::string, StoreError> rename_dir(const std::filesystem::path& given, std::string_view new_name)
{
    std::filesystem::path folder = without_trailing_separator(given);
    if (holds_workspace_file(folder))
        return std::unexpected(refused_root("rename", given));
    std::filesystem::path parent = folder_of(folder);
    std::filesystem::path renamed = parent / sanitize_name(new_name);
    // Names are compared after sanitizing, so a new name that comes out the same changes neither
    // the disk nor the order file.
    if (renamed == folder)
        return display_path(folder);
    std::error_code error;
    std::filesystem::rename(folder, renamed, error);
    if (error)
        return std::unexpected(io_error(given, error));
    // The key is swapped in place, so the folder keeps its position among its siblings.
    if (auto replaced = replace_order_key(parent, entry_key(folder), entry_key(renamed)); !replaced)
        return std::unexpected(replaced.error());
    return display_path(renamed);
}

// The canonical paths of the folders on the way down, and of the copy's own
// root, so that a symbolic link back into either is not followed forever.
struct CopyWalk {
    // Holds only the folders being copied at this moment: copy_tree adds one on entering and takes
    // it out on leaving. Two links to the same folder are therefore both copied, while a link to a
    // folder further up is skipped.
    std::set<std::filesystem::path> open_folders;
    std::filesystem::path copy_root;
    std::filesystem::path real_workspace; // canonical; empty when it cannot be resolved
};

// A link whose target lies outside the workspace (or nowhere) is never copied
// as content: the copy would put a file from elsewhere on the machine inside
// the workspace, where the next commit publishes it.
static bool is_link_out(const std::filesystem::directory_entry& entry, const CopyWalk& walk)
{
    std::error_code error;
    if (!entry.is_symlink(error) || error)
        return false;
    // Resolving fails for a link that leads nowhere or round in a circle. Such a link counts as
    // leading out, and so does every link when the workspace itself could not be resolved.
    auto target = std::filesystem::canonical(entry.path(), error);
    if (error || walk.real_workspace.empty())
        return true;
    // Compares whole path components, so for a workspace "/w/a" the target "/w/a/x" is inside and
    // "/w/ab/x" is not. Both paths are canonical, which leaves no ".." to mislead the comparison.
    auto mismatch = std::mismatch(walk.real_workspace.begin(), walk.real_workspace.end(), target.begin(), target.end());
    return mismatch.first != walk.real_workspace.end();
}

static bool is_copy_loop(const std::filesystem::path& folder, const CopyWalk& walk)
{
    std::error_code error;
    auto canonical = std::filesystem::canonical(folder, error);
    if (error)
        return false;
    // With a link "a/up" that leads back to "a", copying "a" finds the canonical "a" among the
    // open folders and skips the link. The copy's root is tested too, for a target that can be
    // reached from within the source.
    return walk.open_folders.contains(canonical) || canonical == walk.copy_root;
}

static std::expected<void, StoreError> copy_bytes(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // The cached entry of the file about to be overwritten is dropped first, as write_text_file
    // does for records.
    forget_cached(to);
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        return std::unexpected(io_error(from, error));
    return {};
}

enum class CopiedKind {
    Request,
    Settings,
    Environment,
    Other,
};

// Goes by the file name only; whether the content fits the kind shows when copy_file_detached
// parses it. Environments and requests are known by their suffix, settings by the whole name.
static CopiedKind copied_kind(const std::filesystem::path& file)
{
    std::string name = file.filename().native();
    if (name.ends_with(ENVIRONMENT_FILE_SUFFIX))
        return CopiedKind::Environment;
    if (name.ends_with(REQUEST_FILE_SUFFIX))
        return CopiedKind::Request;
    if (name == FOLDER_SETTINGS_FILE_NAME)
        return CopiedKind::Settings;
    return CopiedKind::Other;
}

// A record file that parses is written anew with an identity and secrets of
// its own; one that does not parse holds nothing we could reissue.
static std::expected<void, StoreError> copy_file_detached(const std::filesystem::path& from,
    const std::filesystem::path& to, SecretAccess& access)
{
    switch (copied_kind(from)) {
    case CopiedKind::Request: {
        auto request = read_yaml<StoredRequest>(from);
        if (!request)
            return copy_bytes(from, to);
        // The source keeps its id, so the copy needs another one for the two requests to stay
        // distinct.
        request->id = uuid::new_v4();
        // Secrets are reissued in memory before the target is written, so a failure here leaves no
        // copied file that still refers to the source's stored values.
        if (auto reissued = as_store_error(reissue_item_secrets(request->variables, request->auth, &request->tls, access)); !reissued)
            return reissued;
        return write_yaml(to, *request);
    }
    case CopiedKind::Settings: {
        auto settings = read_yaml<FolderSettings>(from);
        if (!settings)
            return copy_bytes(from, to);
        // Folder settings have no TLS part, hence the null pointer.
        if (auto reissued = as_store_error(reissue_item_secrets(settings->variables, settings->auth, nullptr, access)); !reissued)
            return reissued;
        return write_yaml(to, *settings);
    }
    case CopiedKind::Environment: {
        // Environment files belong in the root's ".env", but one that sits in
        // the tree is purged when its folder is deleted, so it must not share
        // stored values with its source either.
        auto environment = read_yaml<Environment>(from);
        if (!environment)
            return copy_bytes(from, to);
        environment->id = uuid::new_v4();
        // reissue_item_secrets takes an auth to work on, and an environment has none, so it gets
        // an empty one that is thrown away afterwards.
        model::Auth no_auth = model::NoAuth {};
        if (auto reissued = as_store_error(reissue_item_secrets(environment->variables, no_auth, nullptr, access)); !reissued)
            return reissued;
        return write_yaml(to, *environment);
    }
    case CopiedKind::Other:
        return copy_bytes(from, to);
    }
    // Each case above returns. A new CopiedKind needs its own case, because reaching this line is
    // undefined behaviour.
    std::unreachable();
}

// Copies depth first and stops at the first error, leaving what was copied so far. `walk` is
// shared by the whole recursion, so the entry for `source` must be taken out again before a
// successful return.
static std::expected<void, StoreError> copy_tree(const std::filesystem::path& source, const std::filesystem::path& target,
    CopyWalk& walk, SecretAccess& access)
{
    std::error_code error;
    std::filesystem::create_directories(target, error);
    if (error)
        return std::unexpected(io_error(target, error));

    std::error_code canonical_error;
    auto canonical_source = std::filesystem::canonical(source, canonical_error);
    if (!canonical_error)
        walk.open_folders.insert(canonical_source);

    std::filesystem::directory_iterator entries(source, error);
    if (error)
        return std::unexpected(io_error(source, error));
    // When `increment` fails, the iterator becomes the end iterator and the loop stops as if it
    // were finished. The check of `error` after the loop is what tells a broken listing from a
    // complete one.
    for (auto entry = std::filesystem::begin(entries); entry != std::filesystem::end(entries); entry.increment(error)) {
        if (error)
            return std::unexpected(io_error(source, error));
        std::filesystem::path from = entry->path();
        std::filesystem::path to = target / from.filename();
        // Must come before the folder test, which follows links and would descend into a folder
        // outside the workspace.
        if (is_link_out(*entry, walk))
            continue;
        // A link to a folder inside the workspace is entered like any other folder, so the copy
        // holds a real folder in its place.
        if (is_directory_entry(from)) {
            if (is_copy_loop(from, walk))
                continue;
            if (auto copied = copy_tree(from, to, walk, access); !copied)
                return copied;
            continue;
        }
        if (auto copied = copy_file_detached(from, to, access); !copied)
            return copied;
    }
    if (error)
        return std::unexpected(io_error(source, error));

    if (!canonical_error)
        walk.open_folders.erase(canonical_source);
    return {};
}

std::expected<void, StoreError> copy_folder_detached(const std::filesystem::path& source,
    const std::filesystem::path& target, SecretAccess& access)
{
    std::error_code error;
    // The target has to exist before the walk is set up, since canonical fails on a missing path
    // and copy_root would stay empty.
    std::filesystem::create_directories(target, error);
    if (error)
        return std::unexpected(io_error(target, error));
    CopyWalk walk;
    walk.copy_root = std::filesystem::canonical(target, error);
    walk.real_workspace = std::filesystem::canonical(enclosing_workspace(source), error);
    // An empty workspace path makes is_link_out turn down every link, so links are left out when
    // their targets cannot be judged.
    if (error)
        walk.real_workspace.clear();
    return copy_tree(source, target, walk, access);
}

std::expected<std::string, StoreError> clone_folder(const std::filesystem::path& given, SecretAccess& access)
{
    std::filesystem::path folder = without_trailing_separator(given);
    if (holds_workspace_file(folder))
        return std::unexpected(refused_root("clone", given));
    std::string name = folder.filename().native();
    // The name becomes part of the copy's name, so it must be present and valid UTF-8. A folder
    // "api" is cloned as "api copy", one with an unusable name as "folder copy".
    if (name.empty() || !utf8::is_valid(name))
        name = std::string(FALLBACK_FOLDER_NAME);
    std::filesystem::path parent = folder_of(folder);
    auto target = unique_path(parent, name + " copy", "", std::nullopt);
    if (!target)
        return std::unexpected(target.error());
    if (auto copied = copy_folder_detached(folder, *target, access); !copied)
        return std::unexpected(copied.error());
    // Done after the copy is complete, so that a failed copy is not listed in the parent's order.
    // The clone comes directly after its source.
    if (auto placed = place_after(parent, entry_key(folder), entry_key(*target)); !placed)
        return std::unexpected(placed.error());
    return display_path(*target);
}

std::expected<void, StoreError> delete_item(const std::filesystem::path& given, SecretAccess& access)
{
    std::filesystem::path item = without_trailing_separator(given);
    std::error_code error;
    // Looks at the item itself and not at a link's target, which decides below between removing a
    // link and removing a whole tree. A missing item is reported as an error here.
    auto status = std::filesystem::symlink_status(item, error);
    if (error)
        return std::unexpected(io_error(given, error));
    bool is_link = std::filesystem::is_symlink(status);
    if (!is_link && std::filesystem::is_directory(status) && holds_workspace_file(item))
        return std::unexpected(refused_root("delete", given));

    // A link is removed as a link; purge_secrets does not follow it either,
    // since the files it leads to stay and still need their values.
    if (auto purged = purge_secrets(item, access); !purged)
        return purged;

    // Secrets are already purged at this point, because the references to them stand in the very
    // files being removed. Had the purge failed, the item would still be on disk.
    if (!is_link && std::filesystem::is_directory(status)) {
        std::filesystem::remove_all(item, error);
        if (error)
            return std::unexpected(io_error(given, error));
        return {};
    }
    forget_cached(item);
    std::filesystem::remove(item, error);
    if (error)
        return std::unexpected(io_error(given, error));
    // A request's examples are kept in a file of their own, which would otherwise outlive it.
    if (item.filename().native().ends_with(REQUEST_FILE_SUFFIX))
        return remove_examples_file(item);
    return {};
}

// Whether `inner` is `outer` or lies below it, by whole path components.
static bool is_within_folder(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    auto inner_normal = inner.lexically_normal();
    // A trailing separator would add an empty last component that `inner` lacks, and a folder
    // would then not count as lying within itself.
    auto outer_normal = without_trailing_separator(outer.lexically_normal());
    // For outer "/w/a", inner "/w/a/b" uses up all of outer's components and is within; inner
    // "/w/ab" differs at "a" and is not.
    auto mismatch = std::mismatch(outer_normal.begin(), outer_normal.end(), inner_normal.begin(), inner_normal.end());
    return mismatch.first == outer_normal.end();
}

// Finds a free path in `destination` for the moved item. For a file, the name must end in
// REQUEST_FILE_SUFFIX, which move_item checks beforehand: the suffix length is subtracted from the
// name's length, and a shorter name would wrap around. A name that is not valid UTF-8 is given up
// and passed on empty.
static std::expected<std::filesystem::path, StoreError> moved_path(const std::filesystem::path& item,
    const std::filesystem::path& destination, bool is_folder)
{
    if (is_folder)
        return unique_path(destination, item.filename().native(), "", std::nullopt);
    std::string name = item.filename().native();
    if (!utf8::is_valid(name))
        name.clear();
    else
        name.resize(name.size() - REQUEST_FILE_SUFFIX.size());
    return unique_request_path(destination, name, std::nullopt);
}

static std::expected<void, StoreError> drop_order_key(const std::filesystem::path& folder, const std::string& key)
{
    std::vector<std::string> keys = read_order(folder);
    size_t removed = std::erase(keys, key);
    // A folder whose order file never listed the item keeps its files as
    // they are: writing would only add an empty order file.
    if (removed == 0)
        return {};
    return write_order(folder, keys);
}

static std::expected<void, StoreError> place_in_order(const std::filesystem::path& destination, const std::string& key,
    const std::optional<std::string>& anchor)
{
    // Starts from the children as they are ordered now, so the order file written below lists the
    // siblings too and not just the moved item.
    auto keys = ordered_child_keys(destination);
    if (!keys)
        return std::unexpected(keys.error());
    // The item may already be listed, either from a move within the same folder or because it has
    // just arrived on disk. Taking it out first prevents a duplicate.
    std::erase(*keys, key);
    // With keys a, b, c and anchor b, the key x gives a, x, b, c. Without an anchor, or with one
    // that is not listed, the item goes to the end.
    auto at = anchor ? std::find(keys->begin(), keys->end(), *anchor) : keys->end();
    keys->insert(at, key);
    return write_order(destination, *keys);
}

// Moves a folder or request file into `target`, or next to it for any other place. Moving "a/x"
// next to "b/y" makes "b" the destination and y the anchor: x is renamed into "b", dropped from
// the order of "a" and inserted before y. A move within one folder only rewrites that folder's
// order.
std::expected<std::string, StoreError> move_item(const std::filesystem::path& given_source,
    const std::filesystem::path& given_target, MovePlace place)
{
    std::filesystem::path source = without_trailing_separator(given_source);
    std::filesystem::path target = without_trailing_separator(given_target);
    bool into = place == MovePlace::Into;
    bool is_folder = is_directory_entry(source);

    // A neighbour of the workspace folder would lie outside the workspace.
    if (!into && is_directory_entry(target) && holds_workspace_file(target))
        return std::unexpected(refused_root("move an item next to", given_target));
    if (!is_folder && !source.filename().native().ends_with(REQUEST_FILE_SUFFIX))
        return std::unexpected(StoreError::message_text(
            "cannot move '" + display_path(given_source) + "': only folders and request files can be moved"));

    std::filesystem::path destination = into ? target : folder_of(target);
    std::optional<std::string> anchor;
    if (!into)
        anchor = entry_key(target);
    // Covers a destination further down as well: "a" can go neither into "a/b" nor next to it.
    if (is_folder && is_within_folder(destination, source))
        return std::unexpected(StoreError::message_text("cannot move a folder into itself"));

    std::filesystem::path source_folder = folder_of(source);
    std::filesystem::path moved = source;
    // Only a change of folder touches the disk. Without this test an item staying where it is
    // would find its own name taken and be renamed.
    if (source_folder.lexically_normal() != without_trailing_separator(destination.lexically_normal())) {
        auto free = moved_path(source, destination, is_folder);
        if (!free)
            return std::unexpected(free.error());
        moved = std::move(*free);
        std::error_code error;
        std::filesystem::create_directories(destination, error);
        if (error)
            return std::unexpected(io_error(destination, error));
        forget_cached(source);
        std::filesystem::rename(source, moved, error);
        if (error)
            return std::unexpected(io_error(given_source, error));
        if (!is_folder) {
            // The examples file is tied to the request's path, so it has to follow to the new
            // name, which can differ from the old one after a clash.
            if (auto carried = carry_examples_file(source, moved); !carried)
                return std::unexpected(carried.error());
        }
        if (auto dropped = drop_order_key(source_folder, entry_key(source)); !dropped)
            return std::unexpected(dropped.error());
    }

    // Comes after the rename, since the key is that of the final name and the destination's
    // children are read from the changed folder.
    if (auto placed = place_in_order(destination, entry_key(moved), anchor); !placed)
        return std::unexpected(placed.error());
    return display_path(moved);
}

}
