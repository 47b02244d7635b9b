#pragma once

#include "store/secrets/secret_access.h"

// The secret store as the workspace store reaches it: every call goes to
// secrets::get, secrets::set and secrets::remove, with their reserved-reference
// check, former-identity migration and errors unchanged, and a credential is
// a template by the substitution's own test (vars::has_var_token).
namespace quoll::secrets {

// The process-wide one, over the process's vault.
[[nodiscard]] store::SecretAccess& store_access();

}
