#pragma once

// Operations on the folders of the workspace tree (create, rename, clone as a
// detached deep copy) and on any item of it, folder or request file (delete,
// move). Folder names are cleaned display names (sanitize_name); a folder's
// order key is its directory name. Nothing is rolled back: a failure leaves
// the earlier steps done.
//
// The workspace root itself is refused (`Message`) as what is deleted,
// renamed or cloned, and as the target of a move that places an item next to
// it: each would destroy the workspace or act outside it.

#include "store/secrets/secret_access.h"
#include "store/store_error.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quoll::store {

// Creates "<parent>/<sanitize_name(name)>" and any missing ancestor; an
// existing folder is returned as it is. The parent's order file is not
// touched, so the folder sorts among the unlisted children.
[[nodiscard]] std::expected<std::string, StoreError> create_folder(const std::filesystem::path& parent, std::string_view name);

// Renames the folder to the cleaned new name in the same parent (no clash
// rule: an occupied name fails with `Io`) and keeps its place in the
// parent's order. The same cleaned name changes nothing.
[[nodiscard]] std::expected<std::string, StoreError> rename_dir(const std::filesystem::path& folder, std::string_view new_name);

// A detached copy "<name> copy" (numbered when taken) beside the folder, placed
// right after it in the parent's order.
[[nodiscard]] std::expected<std::string, StoreError> clone_folder(const std::filesystem::path& folder, SecretAccess& access);

// Copies `source` into `target` recursively. Request files get new ids, and
// request, folder-settings and environment files get their secret values
// stored again under fresh references, so the copy shares neither with its
// source; every other file (order files, examples) is copied byte for byte,
// as is a request or settings file that does not parse. Symbolic links to
// folders are followed, except one that leads back to a folder being copied
// or into the copy; a link (to a file or a folder) whose target lies outside
// the workspace, or nowhere, is left out. The first failure ends the copy;
// what was copied stays.
[[nodiscard]] std::expected<void, StoreError> copy_folder_detached(const std::filesystem::path& source,
    const std::filesystem::path& target, SecretAccess& access);

// Deletes the stored secrets that the item's files reference, then the item
// (a folder with everything in it) and, for a request file, its examples
// file. A symbolic link is removed as a link: the files it leads to still
// exist, so their secrets stay. The parent's order file is not changed.
[[nodiscard]] std::expected<void, StoreError> delete_item(const std::filesystem::path& item, SecretAccess& access);

// Where a move puts the item: into the target folder, last; or into the
// target's folder, right before the target.
enum class MovePlace {
    Before,
    Into,
};

// Moves a folder or request file to `target` as `place` says. A name taken there gets the numbered form
// (folders "<name> (2)", requests "<slug>-2"); a request's examples file goes
// along. The source folder's order loses the item's key, and the destination's
// order file is rewritten to list all its children as shown, with the item in
// its new place. A folder cannot move into itself or below itself; files
// other than request files are not moved. Returns the item's new path.
[[nodiscard]] std::expected<std::string, StoreError> move_item(const std::filesystem::path& source,
    const std::filesystem::path& target, MovePlace place);

}
