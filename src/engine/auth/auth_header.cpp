#include "engine/auth/auth_header.h"

#include "util/base64.h"

namespace quoll::auth {

static constexpr std::string_view AUTHORIZATION = "Authorization";

std::optional<Pair> header(const model::Auth& auth)
{
    // RFC 6750 §2.1: "Bearer" and the token, used as given even when empty.
    if (const auto* bearer = std::get_if<model::BearerAuth>(&auth))
        return Pair { AUTHORIZATION, "Bearer " + bearer->token };
    // RFC 7617 §2: base64 of user-id ":" password, with "=" padding (RFC 4648 §4).
    if (const auto* basic = std::get_if<model::BasicAuth>(&auth))
        return Pair { AUTHORIZATION, "Basic " + base64::encode(basic->username + ":" + basic->password) };
    if (const auto* api_key = std::get_if<model::ApiKeyAuth>(&auth)) {
        if (api_key->location != model::ApiKeyLocation::Header)
            return std::nullopt;
        return Pair { api_key->key, api_key->value };
    }
    // The stored token's type plays no part: a token without one is sent as
    // a bearer token, as nearly every server expects (RFC 6750 §2.1).
    if (const auto* oauth2 = std::get_if<model::OAuth2Auth>(&auth)) {
        if (oauth2->access_token.empty())
            return std::nullopt;
        return Pair { AUTHORIZATION, "Bearer " + oauth2->access_token };
    }
    return std::nullopt;
}

std::optional<Pair> query(const model::Auth& auth)
{
    const auto* api_key = std::get_if<model::ApiKeyAuth>(&auth);
    if (!api_key || api_key->location != model::ApiKeyLocation::Query)
        return std::nullopt;
    return Pair { api_key->key, api_key->value };
}

}
