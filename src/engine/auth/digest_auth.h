#pragma once

// HTTP Digest access authentication (RFC 7616, with the RFC 2617 and
// RFC 2069 forms it covers): the answer to one challenge. Every challenge is
// answered once, with a fresh client nonce and the nonce count 1.

#include "model/auth.h"

#include <optional>
#include <string>
#include <string_view>

namespace quoll::digest {

// The Authorization value answering `challenge` (a WWW-Authenticate value),
// or nothing when `auth` is not digest or the challenge cannot be answered:
// another scheme, no realm or nonce, a qop list without "auth" or
// "auth-int", an algorithm we do not know. `request_target` is the URL's
// path with "?" and the query when there is one. Under qop "auth-int" the
// entity-body hash is taken over `entity_body`, the body bytes as sent.
[[nodiscard]] std::optional<std::string> authorization(const model::Auth& auth, std::string_view challenge,
    std::string_view method, std::string_view request_target, std::string_view entity_body = {});

}
