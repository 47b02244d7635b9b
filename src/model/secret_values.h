#pragma once

// Which texts of a request must never be stored or shown in clear: the values
// of its secret variables and the credentials its authentication would send.
// Both lists seed a scrubber; neither function fails or keeps state.

#include "model/request.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quoll::model {

// The values of the request's secret variables: each name of `secret_vars`
// looked up in `vars` (exact, case-sensitive), empty or missing values
// skipped, ordered longest first by bytes (stable, so equal lengths keep
// the order of `secret_vars`), and each distinct value kept once, where it
// first stands. The list may be empty.
[[nodiscard]] std::vector<std::string> secret_values(const HttpRequestSpec& spec);

// Substitutes a request's variable references throughout, authentication
// included, and fills credentials held in the secret store in from their
// references: the variables module's `apply_to_spec`. That module sits above
// this one, so callers hand it down. An empty function stands for "nothing to
// substitute": the authentication is then read as written.
using SpecSubstitution = std::function<HttpRequestSpec(HttpRequestSpec)>;

// `secret_values`, followed by the non-empty credentials of the substituted
// request's authentication in a fixed order (bearer token; basic and digest
// password, then "username:password"; API-key value; sigv4 secret key, then
// session token; OAuth 2.0 client secret, then access token). The appended
// texts are neither sorted nor deduplicated.
[[nodiscard]] std::vector<std::string> credential_values(const HttpRequestSpec& spec, const SpecSubstitution& substitute);

// The query parameter that carries the request's API key on the wire: the
// `key` of an API-key authentication placed in the query, when not empty.
[[nodiscard]] std::optional<std::string> api_key_query_name(const HttpRequestSpec& spec);

// Likewise the header that carries it, for an API key placed in a header.
[[nodiscard]] std::optional<std::string> api_key_header_name(const HttpRequestSpec& spec);

}
