#pragma once

// Filling variable references ("{{name}}") in the texts of a request, just
// before it is sent or shown. Substitution never fails: a reference that
// cannot be filled stays exactly as written, a secret that cannot be read
// leaves the field's own text, and callers decide what that means.

#include "model/auth.h"
#include "model/oauth2.h"
#include "model/request.h"
#include "model/request_body.h"
#include "model/tls.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::vars {

// Names compared exactly, byte for byte.
using VarMap = std::map<std::string, std::string>;

// What substitution needs from the layers above it: the per-host client
// certificate registry and the OAuth 2.0 token store live with the engine,
// which fills these in (`certs::for_url`, `oauth::load_token`). An empty
// function means "none registered" and "no stored token".
struct SendServices {
    // The TLS settings registered for the host of a substituted URL.
    std::function<std::optional<model::TlsConfig>(std::string_view url)> host_tls;
    // The access token of the stored token record under a reference, whatever
    // its expiry; nothing when no record is stored or it cannot be loaded.
    std::function<std::optional<std::string>(std::string_view token_ref)> stored_access_token;
};

// One left-to-right pass: "{{", the inner text, the first "}}" after it. The
// trimmed inner text (Unicode White_Space) is the name; a name beginning with
// "$" is a dynamic value ("$guid", "$randomUUID", "$timestamp",
// "$randomInt") and is never looked up in `vars`. Inserted values are not
// scanned again; an unfilled reference is kept with its inner text untrimmed.
[[nodiscard]] std::string substitute(std::string_view text, const VarMap& vars);

// The trimmed names of the references in order, duplicates and the empty
// name kept; an "{{" without a closing "}}" ends the list.
[[nodiscard]] std::vector<std::string> token_names(std::string_view text);

// Whether the text holds a reference whose untrimmed inner text is not empty
// and holds no "{", "}" or line feed.
[[nodiscard]] bool has_var_token(std::string_view text);

// The secret store's value under `reference` when the reference is not empty
// and a value is stored; otherwise (including a store error) a copy of `value`.
[[nodiscard]] std::string resolve_secret(std::string_view value, std::string_view reference);

// Paths substituted; the client key and its password resolved from the secret
// store, then substituted. References and both flags unchanged.
[[nodiscard]] model::TlsConfig substitute_tls(model::TlsConfig tls, const VarMap& vars);

// The client secret resolved, then every text substituted.
[[nodiscard]] model::OAuth2Config resolve_oauth_config(model::OAuth2Config config, const VarMap& vars);

// Credential fields resolved from the secret store by their reference and
// substituted; other texts substituted; references and flags unchanged. An
// OAuth 2.0 access token is never substituted: an empty one is taken from the
// token store when `tokenRef` names a stored record.
[[nodiscard]] model::Auth substitute_auth(model::Auth auth, const VarMap& vars, const SendServices& services);

[[nodiscard]] model::RequestBody substitute_body(model::RequestBody body, const VarMap& vars);

// Whether TLS settings are "empty", so that a per-host certificate may stand
// in for them; the two password fields do not count.
[[nodiscard]] bool is_empty_tls(const model::TlsConfig& tls);

// The request with every substitutable text filled from its own `vars`, which
// is moved out (the result's map is empty). Empty TLS settings give way to the
// per-host settings registered for the substituted URL; with
// `withhold_vault_secrets` set, vault-held TLS keys and passwords are emptied
// instead of read. `secretVars`, method, scripts and the redirect and time-out
// settings are returned unchanged.
[[nodiscard]] model::HttpRequestSpec apply_to_spec(model::HttpRequestSpec spec, const SendServices& services);

}
