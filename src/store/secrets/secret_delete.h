#pragma once

#include "model/auth.h"
#include "model/tls.h"
#include "store/secrets/secret_access.h"
#include "store/secrets/secret_refs.h"
#include "store/store_error.h"
#include "store/files/variable.h"

#include <expected>
#include <filesystem>

// Deleting stored values that no file needs any more. Each operation stops at
// the first failure of the secret store and leaves the deletions already done;
// deleting a reference with nothing stored is no error.
namespace quoll::store {

// Deletes the value of every reference in `before` that `after` lacks.
[[nodiscard]] std::expected<void, secrets::SecretError> prune_abandoned_secrets(const ReferenceSet& before,
    const ReferenceSet& after, SecretAccess& access);

// Deletes the values a record refers to: secret variables' references in
// order, then the authentication's, then the TLS ones when `tls` is given.
[[nodiscard]] std::expected<void, secrets::SecretError> delete_item_secrets(const Variables& variables,
    const model::Auth& auth, const model::TlsConfig* tls, SecretAccess& access);

// Deletes the stored values of the request, environment and folder-settings
// files at `path` and, for a folder, everywhere below it, hidden folders
// included; run before the files themselves are deleted. A file that cannot
// be read or parsed is left alone. A symbolic link is never followed: deleting
// it leaves its target, which keeps its secrets. Failing to list a folder is
// `Io` naming it; a secret-store failure is `Secret`.
[[nodiscard]] std::expected<void, StoreError> purge_secrets(const std::filesystem::path& path, SecretAccess& access);

}
