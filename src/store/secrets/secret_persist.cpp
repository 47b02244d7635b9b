/*
 * Moves secret values from a record into the secret store before the record is written, leaving
 * references behind. Variables go straight to the basic move, while authentication credentials
 * first pass a template check. All edits are made in the caller's record.
 */
#include "store/secrets/secret_persist.h"

#include "store/secrets/secret_refs_internal.h"
#include "util/uuid.h"

#include <utility>

namespace quoll::store {

std::expected<void, secrets::SecretError> persist_secret(std::string& value, std::string& reference, SecretAccess& access)
{
    if (value.empty())
        return {}; // whatever is stored under the reference stands
    if (reference.empty())
        reference = uuid::new_v4();
    // `value` is passed as a copy and cleared only after the store has accepted it, so a failed
    // write does not lose the secret.
    if (auto stored = access.set(reference, value); !stored)
        return stored;
    value.clear();
    return {};
}

std::expected<void, secrets::SecretError> persist_credential(std::string& value, std::string& reference, SecretAccess& access)
{
    // An earlier save may have stored a template; it belongs back in the file.
    if (value.empty() && !reference.empty()) {
        // A restored template falls into the token check below and returns there, so it is not
        // stored again.
        auto stored = access.get(reference);
        if (stored && *stored && access.has_var_token(**stored)) {
            value = std::move(**stored);
            reference.clear();
        }
    }
    if (access.has_var_token(value)) {
        reference.clear();
        return {};
    }
    return persist_secret(value, reference, access);
}

std::expected<void, secrets::SecretError> persist_auth_secrets(model::Auth& auth, SecretAccess& access)
{
    // A token obtained by the OAuth flow lives in the secret store only.
    if (auto* oauth = std::get_if<model::OAuth2Auth>(&auth))
        oauth->access_token.clear();
    // The result holds pointers into `auth`, so persisting or clearing through it changes the
    // record itself.
    auto credential = auth_credential(auth);
    if (!credential)
        return {};
    if (credential->secret)
        return persist_credential(*credential->value, *credential->reference, access);
    if (!credential->value->empty())
        credential->reference->clear();
    return {};
}

std::expected<void, secrets::SecretError> persist_variable_secrets(Variables& variables, SecretAccess& access,
    ReferenceSet& released)
{
    for (auto& variable : variables) {
        if (variable.secret) {
            if (auto persisted = persist_secret(variable.value, variable.reference, access); !persisted)
                return persisted;
            continue;
        }
        if (variable.reference.empty())
            continue;
        released.insert(std::move(variable.reference));
        // A moved-from string has an unspecified value, and insert may not move at all when the
        // reference is already in the set, so the field is cleared explicitly.
        variable.reference.clear();
    }
    return {};
}

}
