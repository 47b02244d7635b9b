#pragma once

// Making, saving, renaming and cloning request files. The file name always
// follows the request's `name`: every save derives it again, renames the file
// when it changed (carrying the examples file and the order key along), and
// moves secret values into the secret store so the file keeps references
// only. Nothing is rolled back: a failure leaves the earlier steps done, and
// a new file is always written before an old one is removed.

#include "store/secrets/secret_access.h"
#include "store/store_error.h"
#include "store/files/stored_request.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quoll::store {

// A request as the store makes it: fresh v4 UUID, the name unchanged, "http",
// "GET", `auth` none (not inherit), and redirects and timeout left unset so
// that they are inherited.
[[nodiscard]] StoredRequest new_request(std::string_view name);

// Saves a copy of `request` (the caller's record is not changed) in the
// folder of `path`, under the first free file name for its `name`, treating
// a request file already at `path` as the request's earlier version: its
// secret references that the saved copy no longer holds are deleted after the
// write, and when the file name changed the old file is removed and its order
// key and examples file follow. Returns the path written, as text.
// A `path` whose name does not end in ".request.yaml" is refused with
// `Message`, since the save would otherwise remove whatever file it names.
[[nodiscard]] std::expected<std::string, StoreError> save_request(const std::filesystem::path& path,
    const StoredRequest& request, SecretAccess& access);

// A new request of `protocol` in `folder`, in a file of its own.
[[nodiscard]] std::expected<std::string, StoreError> create_request(const std::filesystem::path& folder,
    std::string_view name, std::string_view protocol, SecretAccess& access);

// Reads the request at `path`, gives it `new_name` and saves it there; the
// file follows the name (a name with the same slug keeps the file).
[[nodiscard]] std::expected<std::string, StoreError> rename_request(const std::filesystem::path& path,
    std::string_view new_name, SecretAccess& access);

// "<name> copy" beside the source with a new `id`, secret values stored again
// under fresh references (a reference with nothing stored is cleared), a copy
// of the examples file, and its order key right after the source's.
[[nodiscard]] std::expected<std::string, StoreError> clone_request(const std::filesystem::path& path, SecretAccess& access);

// After a save wrote `new_file`: removes `old_file` unless it is the same
// path, does not exist, resolves to the same file (a file system that ignores
// case), or is a folder. True when it was removed; `Io` naming `old_file`
// when the removal failed.
[[nodiscard]] std::expected<bool, StoreError> retire_renamed(const std::filesystem::path& old_file,
    const std::filesystem::path& new_file);

}
