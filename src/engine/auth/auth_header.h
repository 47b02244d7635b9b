#pragma once

// The one header (or query pair) that Basic, Bearer, API-key and OAuth 2.0
// authentication add to a request. Pure: credentials are already
// substituted, and a pair that is no valid header only fails when the
// request is built.

#include "model/auth.h"

#include <optional>
#include <string>
#include <utility>

namespace quoll::auth {

using Pair = std::pair<std::string, std::string>;

// ("Authorization", "Bearer …") for bearer and for OAuth 2.0 with an access
// token, ("Authorization", "Basic …") for basic, (key, value) for an API key
// in a header; nothing for every other case.
[[nodiscard]] std::optional<Pair> header(const model::Auth& auth);

// (key, value) for an API key sent in the query; nothing otherwise.
[[nodiscard]] std::optional<Pair> query(const model::Auth& auth);

}
