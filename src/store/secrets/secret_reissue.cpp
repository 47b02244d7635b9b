/*
 * Rewrites the secret references of a copied record in place, reading the value behind each one
 * and storing it again under a new name. Stopping early leaves the later references still naming
 * the source's values, so the result must be checked before the copy is used.
 */
#include "store/secrets/secret_reissue.h"

#include "store/secrets/secret_refs_internal.h"
#include "util/uuid.h"

namespace quoll::store {

std::expected<void, secrets::SecretError> reissue_secret(std::string& reference, SecretAccess& access)
{
    if (reference.empty())
        return {};
    auto stored = access.get(reference);
    if (!stored)
        return std::unexpected(stored.error());
    // A lookup that finds nothing counts as success, and emptying the reference keeps the copy
    // from naming the source's entry.
    if (!*stored) {
        reference.clear();
        return {};
    }
    // The copy lets go of the source's reference first: even when storing
    // fails, it never points at a value that the source owns.
    reference = uuid::new_v4();
    return access.set(reference, std::move(**stored));
}

std::expected<void, secrets::SecretError> reissue_item_secrets(Variables& variables, model::Auth& auth,
    model::TlsConfig* tls, SecretAccess& access)
{
    for (auto& variable : variables) {
        if (!variable.secret)
            continue;
        if (auto reissued = reissue_secret(variable.reference, access); !reissued)
            return reissued;
    }
    if (auto credential = auth_credential(auth)) {
        if (auto reissued = reissue_secret(*credential->reference, access); !reissued)
            return reissued;
    }
    // auth_credential does not hand out the OAuth token, so without this step the copy would go on
    // sharing it.
    if (auto* oauth = std::get_if<model::OAuth2Auth>(&auth)) {
        if (auto reissued = reissue_secret(oauth->token_ref, access); !reissued)
            return reissued;
    }
    if (!tls)
        return {};
    if (auto reissued = reissue_secret(tls->client_cert_password_ref, access); !reissued)
        return reissued;
    return reissue_secret(tls->client_key_pem_ref, access);
}

}
