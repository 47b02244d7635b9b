#pragma once

// OAuth 2.0 tokens kept in the secret store under a token reference, never in
// a workspace file: written after a grant or refresh, read back to send a
// request or to refresh, described to the user interface and cleared.

#include "engine/oauth/oauth_error.h"
#include "model/oauth2.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::oauth {

// What a successful token request yields (RFC 6749 §5.1); it lives only
// until it is stored.
struct TokenResult {
    std::string access_token;
    std::optional<std::string> refresh_token;     // an empty one counts as one
    std::optional<uint64_t> lifetime_seconds;     // `expires_in`
    std::string token_type;

    bool operator==(const TokenResult&) const = default;
};

// The record under a token reference, written as compact JSON with the keys
// accessToken, refreshToken, expiresAt and tokenType in that order.
struct StoredToken {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<uint64_t> expires_at; // seconds since the Unix epoch
    std::string token_type;

    bool operator==(const StoredToken&) const = default;
};

// Writes the record made from `result` under `reference`, replacing whatever
// was there. Without a refresh token in `result`, the one of `previous` (the
// refresh flow's loaded token) is kept. Errors: Storage; nothing is written then.
[[nodiscard]] std::expected<StoredToken, OAuthError> persist_token(std::string_view reference,
    const TokenResult& result, const StoredToken* previous = nullptr);

// The record under `reference`; nothing for an empty reference (the store is
// not asked), when nothing is stored, or when the stored text is not a
// readable record. Errors: Storage.
[[nodiscard]] std::expected<std::optional<StoredToken>, OAuthError> load_token(std::string_view reference);

// Removes the record; an empty reference succeeds without touching the
// store. Errors: Storage.
[[nodiscard]] std::expected<void, OAuthError> clear_token(std::string_view reference);

// The status the user interface is shown; the token values never leave
// through it. The expiry is reported, not judged.
[[nodiscard]] model::OAuthTokenState state_of(std::string_view reference, const StoredToken& token);

}
