#pragma once

#include "model/auth.h"
#include "store/secrets/secret_access.h"
#include "store/secrets/secret_refs.h"
#include "store/files/variable.h"

#include <expected>
#include <string>

// Moving secret values out of a record before it is written, so that the
// file keeps only references. Each step works on the caller's record in
// place; a failure of the secret store is returned unchanged and leaves what
// was already done (values moved, references issued).
namespace quoll::store {

// Moves a non-empty `value` into the secret store under `reference`, issuing
// a fresh v4 UUID reference when it has none, and empties `value`. An empty
// value leaves the stored one (if any) unchanged. On failure the value stays
// in the field, and a reference issued here stays too.
[[nodiscard]] std::expected<void, secrets::SecretError> persist_secret(std::string& value, std::string& reference, SecretAccess& access);

// The same for a credential, which may legitimately be a template such as
// "{{token}}": a template stays in the file and its reference is emptied (the
// value stored under the old one is left for pruning), and an empty field
// whose stored value is a template gets that template back in place of the
// reference. A failing read of the stored value is ignored.
[[nodiscard]] std::expected<void, secrets::SecretError> persist_credential(std::string& value, std::string& reference, SecretAccess& access);

// By scheme: with `secret` on, the credential is persisted; with it off, a
// credential typed in clear replaces the stored one, so its reference is
// emptied (an empty field keeps its reference). An OAuth access token is
// always emptied; the OAuth token reference is left alone.
[[nodiscard]] std::expected<void, secrets::SecretError> persist_auth_secrets(model::Auth& auth, SecretAccess& access);

// Secret variables are persisted in order. A variable whose `secret` is off
// loses its reference, which goes into `released` instead of being deleted
// here: its stored value may be deleted only once the file that no longer
// needs it has been written (prune_abandoned_secrets with `released` in the
// old set). A variable's value is moved even when it holds a template.
[[nodiscard]] std::expected<void, secrets::SecretError> persist_variable_secrets(Variables& variables, SecretAccess& access,
    ReferenceSet& released);

}
