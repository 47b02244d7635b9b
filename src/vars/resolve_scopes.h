#pragma once

// Folding variable scopes (globals, folders, environment, request, values for
// one run) into the one map a request is sent with. It belongs to the
// workspace store's vocabulary, but reads the secret store and runs value
// scripts, both of which sit above the store, so it lives here.

#include "store/secrets/secret_error.h"
#include "store/files/variable.h"
#include "vars/substitute.h"
#include "vars/value_scripts.h"

#include <expected>
#include <vector>

namespace quoll::store {

// Outermost first; later scopes win, and within a scope later entries win.
using Scopes = std::vector<Variables>;

// Disabled and nameless variables are skipped. A trusted value script is
// evaluated against what was folded before it (secret values left out unless
// `script_secrets` is Readable); an untrusted one folds to the empty text, and
// a failing one too, with one line on standard error. A secret variable with
// a reference takes the stored value (the empty text when none is stored).
// The first secret-store failure ends the fold, even for a variable a later
// scope would replace.
[[nodiscard]] std::expected<vars::VarMap, secrets::SecretError> resolve_scopes(
    Scopes scopes, const vars::ValueScripts& scripts, vars::ScriptSecrets script_secrets);

}
