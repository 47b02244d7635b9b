#include "engine/oauth/oauth_tokens.h"

#include "codec/codec.h"
#include "engine/oauth/oauth_tokens_internal.h"
#include "vars/secrets.h"

#include <chrono>
#include <limits>
#include <utility>

namespace quoll::oauth {

namespace {

// The record as it is written and read. Every field is optional on reading
// so that a missing key and null both take the default; the writer fills
// every key, with null for an absent refresh token or expiry.
struct StoredTokenRecord {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<uint64_t> expires_at;
    std::optional<std::string> token_type;
};

}

}

template <>
struct quoll::codec::Record<quoll::oauth::StoredTokenRecord> {
    using T = quoll::oauth::StoredTokenRecord;
    static constexpr std::string_view name = "StoredToken";
    static constexpr auto fields = std::tuple {
        field("accessToken", &T::access_token),
        field("refreshToken", &T::refresh_token),
        field("expiresAt", &T::expires_at),
        field("tokenType", &T::token_type),
    };
};

namespace quoll::oauth {

// Whole seconds since the epoch, fractions dropped; 0 for a clock set before it.
static uint64_t now_unix_seconds()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

// A lifetime near the top of the range must not wrap into the past.
static uint64_t saturating_add(uint64_t a, uint64_t b)
{
    if (b > std::numeric_limits<uint64_t>::max() - a)
        return std::numeric_limits<uint64_t>::max();
    return a + b;
}

StoredToken stored_token_of(const TokenResult& result, const StoredToken* previous, uint64_t now_seconds)
{
    StoredToken token;
    token.access_token = result.access_token;
    // RFC 6749 §6: the server may keep the refresh token it issued before
    // and not return it again; the old one then stays valid.
    if (result.refresh_token)
        token.refresh_token = result.refresh_token;
    else if (previous)
        token.refresh_token = previous->refresh_token;
    // RFC 6749 §5.1: `expires_in` counts from the response.
    if (result.lifetime_seconds)
        token.expires_at = saturating_add(now_seconds, *result.lifetime_seconds);
    token.token_type = result.token_type;
    return token;
}

std::string write_stored_token(const StoredToken& token)
{
    StoredTokenRecord record { token.access_token, token.refresh_token, token.expires_at, token.token_type };
    return codec::to_json_compact(record);
}

std::optional<StoredToken> read_stored_token(std::string_view text)
{
    auto record = codec::from_json_text<StoredTokenRecord>(text);
    if (!record)
        return std::nullopt;
    return StoredToken { record->access_token.value_or(""), std::move(record->refresh_token), record->expires_at,
        record->token_type.value_or("") };
}

std::expected<StoredToken, OAuthError> persist_token(std::string_view reference, const TokenResult& result,
    const StoredToken* previous)
{
    StoredToken token = stored_token_of(result, previous, now_unix_seconds());
    if (auto stored = secrets::set(reference, write_stored_token(token)); !stored)
        return std::unexpected(OAuthError::storage_failure(stored.error()));
    return token;
}

std::expected<std::optional<StoredToken>, OAuthError> load_token(std::string_view reference)
{
    if (reference.empty())
        return std::nullopt;
    auto text = secrets::get(reference);
    if (!text)
        return std::unexpected(OAuthError::storage_failure(text.error()));
    if (!*text)
        return std::nullopt;
    // A damaged record is the same as none: the user obtains a new token.
    return read_stored_token(**text);
}

std::expected<void, OAuthError> clear_token(std::string_view reference)
{
    if (reference.empty())
        return {};
    if (auto removed = secrets::remove(reference); !removed)
        return std::unexpected(OAuthError::storage_failure(removed.error()));
    return {};
}

model::OAuthTokenState state_of(std::string_view reference, const StoredToken& token)
{
    return { std::string(reference), !token.access_token.empty(),
        token.refresh_token.has_value() && !token.refresh_token->empty(), token.expires_at, token.token_type };
}

}
