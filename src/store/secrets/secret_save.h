#pragma once

#include "store/files/environment.h"
#include "store/files/folder_settings.h"
#include "store/secrets/secret_access.h"
#include "store/secrets/secret_refs.h"
#include "store/store_error.h"
#include "store/files/stored_request.h"
#include "store/files/workspace_meta.h"

#include <expected>
#include <filesystem>

// The secret half of saving a record, split around the write of its file:
//
//   auto before = move_secrets_out(current_file, copy, access);
//   if (!before) return std::unexpected(before.error()); // nothing written
//   ... write `copy` (to `current_file` or its new name) ...
//   auto pruned = prune_after_write(*before, copy, access);
//
// Nothing is deleted from the secret store before the file has been written,
// so a failed write never leaves a file that refers to a deleted value.
namespace quoll::store {

// Reads the record's current file (a missing, unreadable or unparsable one
// counts as referring to nothing) and gathers the references it holds, then
// moves the copy's secrets out: secret variables, the authentication, and for
// a request its TLS client-key password and client key. References that the
// copy let go of (a variable no longer secret) join the returned set, so that
// pruning deletes them. Fails with `Secret`; on failure nothing is written.
[[nodiscard]] std::expected<ReferenceSet, StoreError> move_secrets_out(const std::filesystem::path& current_file,
    StoredRequest& copy, SecretAccess& access);
[[nodiscard]] std::expected<ReferenceSet, StoreError> move_secrets_out(const std::filesystem::path& current_file,
    FolderSettings& copy, SecretAccess& access);
[[nodiscard]] std::expected<ReferenceSet, StoreError> move_secrets_out(const std::filesystem::path& current_file,
    Environment& copy, SecretAccess& access);
[[nodiscard]] std::expected<ReferenceSet, StoreError> move_secrets_out(const std::filesystem::path& current_file,
    WorkspaceMeta& copy, SecretAccess& access);

// After the write: deletes every reference of `before` that the saved record
// no longer holds. Fails with `Secret` at the first failing deletion.
[[nodiscard]] std::expected<void, StoreError> prune_after_write(const ReferenceSet& before, const StoredRequest& saved,
    SecretAccess& access);
[[nodiscard]] std::expected<void, StoreError> prune_after_write(const ReferenceSet& before, const FolderSettings& saved,
    SecretAccess& access);
[[nodiscard]] std::expected<void, StoreError> prune_after_write(const ReferenceSet& before, const Environment& saved,
    SecretAccess& access);
[[nodiscard]] std::expected<void, StoreError> prune_after_write(const ReferenceSet& before, const WorkspaceMeta& saved,
    SecretAccess& access);

// The references a record holds (collect_secret_refs over its parts).
[[nodiscard]] ReferenceSet record_secret_refs(const StoredRequest& record);
[[nodiscard]] ReferenceSet record_secret_refs(const FolderSettings& record);
[[nodiscard]] ReferenceSet record_secret_refs(const Environment& record);
[[nodiscard]] ReferenceSet record_secret_refs(const WorkspaceMeta& record);

}
