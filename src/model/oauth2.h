#pragma once

// OAuth 2.0: the `Auth` variant with its grant, the configuration that the
// token commands read, and the token state they answer with.

#include "codec/record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quoll::model {

enum class OAuth2Grant {
    ClientCredentials,
    AuthorizationCode,
};

struct OAuth2Auth {
    OAuth2Grant grant = OAuth2Grant::ClientCredentials;
    std::string auth_url;  // authorization endpoint (authorization-code grant only)
    std::string token_url;
    std::string client_id;
    std::string client_secret;     // the credential
    std::string client_secret_ref; // secret-store key of the client secret, or empty
    bool secret = false;
    std::string scope;          // sent only when not empty
    uint16_t redirect_port = 0; // loopback listener port; 0 stands for 8089
    bool use_pkce = false;      // PKCE with S256
    std::string access_token;   // workspace files always hold it empty
    std::string token_ref;      // secret-store key of the obtained token, or empty

    bool operator==(const OAuth2Auth&) const = default;
};

// The argument "config" of `oauth_get_token` and `oauth_refresh`; only read.
struct OAuth2Config {
    OAuth2Grant grant = OAuth2Grant::ClientCredentials;
    std::string auth_url;
    std::string token_url;
    std::string client_id;
    std::string client_secret;
    std::string client_secret_ref;
    std::string scope;
    uint16_t redirect_port = 0;
    bool use_pkce = false;

    bool operator==(const OAuth2Config&) const = default;
};

// The state of one stored token as the user interface sees it; only written.
struct OAuthTokenState {
    std::string token_ref;
    bool has_access_token = false;
    bool has_refresh_token = false;
    std::optional<uint64_t> expires_at; // seconds since the Unix epoch; null when no lifetime was given
    std::string token_type;

    bool operator==(const OAuthTokenState&) const = default;
};

}

template <>
struct quoll::codec::Enum<quoll::model::OAuth2Grant> {
    using E = quoll::model::OAuth2Grant;
    static constexpr std::string_view name = "OAuth2Grant";
    static constexpr std::array variants {
        std::pair { E::ClientCredentials, std::string_view("clientCredentials") },
        std::pair { E::AuthorizationCode, std::string_view("authorizationCode") },
    };
};

template <>
struct quoll::codec::Record<quoll::model::OAuth2Auth> {
    using T = quoll::model::OAuth2Auth;
    static constexpr std::string_view name = "Auth::OAuth2";
    static constexpr std::string_view tag = "oauth2";
    static constexpr std::array<std::string_view, 1> tag_aliases { "oAuth2" };
    static constexpr auto fields = std::tuple {
        field("grant", &T::grant),
        field("authUrl", &T::auth_url),
        field("tokenUrl", &T::token_url),
        field("clientId", &T::client_id),
        field("clientSecret", &T::client_secret),
        field("clientSecretRef", &T::client_secret_ref).omit_when(if_empty),
        field("secret", &T::secret).omit_when(if_false),
        field("scope", &T::scope),
        field("redirectPort", &T::redirect_port),
        field("usePkce", &T::use_pkce),
        field("accessToken", &T::access_token),
        field("tokenRef", &T::token_ref).omit_when(if_empty),
    };
};

template <>
struct quoll::codec::Record<quoll::model::OAuth2Config> {
    using T = quoll::model::OAuth2Config;
    static constexpr std::string_view name = "OAuth2Config";
    static constexpr auto fields = std::tuple {
        field("grant", &T::grant),
        field("authUrl", &T::auth_url),
        field("tokenUrl", &T::token_url),
        field("clientId", &T::client_id),
        field("clientSecret", &T::client_secret),
        field("clientSecretRef", &T::client_secret_ref),
        field("scope", &T::scope),
        field("redirectPort", &T::redirect_port),
        field("usePkce", &T::use_pkce),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::OAuth2Config);

template <>
struct quoll::codec::Record<quoll::model::OAuthTokenState> {
    using T = quoll::model::OAuthTokenState;
    static constexpr std::string_view name = "OAuthTokenState";
    static constexpr auto fields = std::tuple {
        field("tokenRef", &T::token_ref).required(),
        field("hasAccessToken", &T::has_access_token).required(),
        field("hasRefreshToken", &T::has_refresh_token).required(),
        field("expiresAt", &T::expires_at).required_in_sequence(),
        field("tokenType", &T::token_type).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::OAuthTokenState);
