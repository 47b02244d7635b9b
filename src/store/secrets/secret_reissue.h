#pragma once

#include "model/auth.h"
#include "model/tls.h"
#include "store/secrets/secret_access.h"
#include "store/files/variable.h"

#include <expected>
#include <string>

// Giving a copied record stored values of its own, so that a clone never
// shares a stored secret with its source.
namespace quoll::store {

// Copies the value stored under `reference` to a fresh v4 UUID reference and
// points `reference` there; the source keeps its value. A reference with
// nothing stored is emptied; an empty one stays empty.
[[nodiscard]] std::expected<void, secrets::SecretError> reissue_secret(std::string& reference, SecretAccess& access);

// Reissues, stopping at the first failure: each secret variable's reference
// in order, then the authentication's references (whatever its `secret` flag
// says, the OAuth token included), then the TLS client-key password and
// client key references when `tls` is given.
[[nodiscard]] std::expected<void, secrets::SecretError> reissue_item_secrets(Variables& variables, model::Auth& auth,
    model::TlsConfig* tls, SecretAccess& access);

}
