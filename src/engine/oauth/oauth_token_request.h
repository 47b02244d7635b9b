#pragma once

// One request to an OAuth 2.0 token endpoint (RFC 6749 §3.2) and the reading
// of its answer (§5.1, §5.2). Each request has a client of its own with
// default settings: none of a request's TLS, cookie, redirect or user-agent
// settings applies to it.

#include "engine/oauth/oauth_error.h"
#include "engine/oauth/oauth_tokens.h"
#include "url/form_urlencoded.h"

#include <chrono>
#include <expected>
#include <string_view>

namespace quoll::oauth {

// A token endpoint that accepts the connection and then says nothing must
// not hold the command forever; thirty seconds is what a browser-like
// client waits for an answer before the user would give up anyway.
inline constexpr std::chrono::milliseconds TOKEN_REQUEST_TIMEOUT { 30'000 };

// POSTs `form` (in its order) to `url` as application/x-www-form-urlencoded
// with "Accept: application/json" and no other header of ours. Errors: Http
// when the URL is not an http or https URL, the request cannot be sent, the
// time-out passes or the body cannot be read; Endpoint for a status outside
// 2xx ("{code} {reason}: {body}"), a body that is not JSON ("invalid token
// response: {body}") or one without an `access_token` string ("no
// access_token in response: {body}").
[[nodiscard]] std::expected<TokenResult, OAuthError> post_token(std::string_view url, const url::FormPairs& form,
    std::chrono::milliseconds timeout = TOKEN_REQUEST_TIMEOUT);

}
