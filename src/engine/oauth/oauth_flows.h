#pragma once

// OAuth 2.0 grants (RFC 6749), run only on the user's command: client
// credentials (§4.4), authorization code (§4.1) through the browser and a
// loopback redirect (RFC 8252), with PKCE S256 (RFC 7636) when asked, and
// refresh (§6). Each result is stored under a token reference; the caller is
// told the token's state, never the token.
//
// Every function here blocks its thread until the grant ends (at most the
// redirect wait plus the token request's time-out): run it on the pool of
// blocking work, not on the runtime's workers.

#include "engine/oauth/oauth_error.h"
#include "engine/oauth/oauth_listener.h"
#include "engine/oauth/oauth_token_request.h"
#include "engine/oauth/oauth_tokens.h"
#include "model/oauth2.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::oauth {

// Opens a URL in the user's default browser; the error is the opener's own
// text. The desktop supplies it. It must return once the browser has been
// asked, not when the page has loaded.
using UrlOpener = std::function<std::expected<void, std::string>(const std::string& url)>;

// The port of the loopback redirect when the settings leave it at 0.
inline constexpr uint16_t DEFAULT_REDIRECT_PORT = 8089;

// How long the user has to sign in and consent in the browser: three minutes
// covers a password manager and a second factor, and frees the port after.
inline constexpr std::chrono::milliseconds REDIRECT_WAIT { 180'000 };

// RFC 7636 §4.1: 32 random octets give a 43-character verifier, the shortest
// allowed; `state` (RFC 6749 §10.12) gets the same strength.
inline constexpr size_t RANDOM_VALUE_BYTES = 32;

// The bounds of one grant; tests shorten them.
struct FlowLimits {
    std::chrono::milliseconds redirect_wait = REDIRECT_WAIT;
    std::chrono::milliseconds connection_read_timeout = CONNECTION_READ_TIMEOUT;
    std::chrono::milliseconds token_request_timeout = TOKEN_REQUEST_TIMEOUT;
};

// 32 bytes of the operating system's secure random source in URL-safe base64
// without padding (43 characters). Error: Flow "OS CSPRNG unavailable".
[[nodiscard]] std::expected<std::string, OAuthError> gen_token();

// RFC 6749 §4.4. The client secret goes in the form body, never in an
// Authorization header. Errors: Config "token URL is required", and those of
// `post_token`.
[[nodiscard]] std::expected<TokenResult, OAuthError> client_credentials(const model::OAuth2Config& config,
    const FlowLimits& limits = {});

// RFC 6749 §4.1 with the redirect on 127.0.0.1 at `redirectPort` (8089 for 0).
// The listener is bound before the browser is opened and closed on every
// way out. Errors: Config "auth URL and token URL are required" and "invalid
// auth URL"; Flow "cannot bind redirect port {}: {}", "cannot open browser:
// {}", "timed out waiting for authorization", "state mismatch (possible
// CSRF)" (the token endpoint is then not contacted); those of `accept_code`
// and `post_token`.
[[nodiscard]] std::expected<TokenResult, OAuthError> authorization_code(const model::OAuth2Config& config,
    const UrlOpener& open_url, const FlowLimits& limits = {});

// The grant `config.grant` names.
[[nodiscard]] std::expected<TokenResult, OAuthError> fetch_token(const model::OAuth2Config& config,
    const UrlOpener& open_url, const FlowLimits& limits = {});

// RFC 6749 §6. Errors: Config "token URL is required", and those of `post_token`.
[[nodiscard]] std::expected<TokenResult, OAuthError> refresh(const model::OAuth2Config& config,
    std::string_view refresh_token, const FlowLimits& limits = {});

// `oauth_get_token` on settings whose secret and variables are already
// resolved: runs the grant and stores the result under `token_ref`, or under
// a new random UUID when it is absent or empty, replacing any token stored
// there before (its refresh token is not carried over). Nothing is stored
// when the grant fails.
[[nodiscard]] std::expected<model::OAuthTokenState, OAuthError> get_token(const model::OAuth2Config& config,
    const std::optional<std::string>& token_ref, const UrlOpener& open_url, const FlowLimits& limits = {});

// `oauth_refresh` on resolved settings: trades the refresh token stored under
// `token_ref` for a new token and stores it there, keeping the old refresh
// token when the answer has none. Errors: Config "no stored token to
// refresh", "no refresh token stored"; Storage; those of `refresh`.
[[nodiscard]] std::expected<model::OAuthTokenState, OAuthError> refresh_stored(const model::OAuth2Config& config,
    std::string_view token_ref, const FlowLimits& limits = {});

}
