#pragma once

// How a request or folder authenticates. The compact JSON of an `Auth` is a
// fingerprint (version control compares it, the agent policy hashes it), so
// its bytes are fixed: "type" first, reference keys only when not empty,
// "secret" only when true, every other key always.

#include "codec/record.h"
#include "model/api_key.h"
#include "model/oauth2.h"

#include <string>
#include <variant>

namespace quoll::model {

struct NoAuth {
    bool operator==(const NoAuth&) const = default;
};

// Take the folder's authentication (a request with no folder reads it as none).
struct InheritAuth {
    bool operator==(const InheritAuth&) const = default;
};

struct BearerAuth {
    std::string token;
    std::string token_ref; // secret-store key of the token, or empty
    bool secret = false;   // whether saving moves the token into the secret store

    bool operator==(const BearerAuth&) const = default;
};

struct BasicAuth {
    std::string username;
    std::string password;
    std::string password_ref;
    bool secret = false;

    bool operator==(const BasicAuth&) const = default;
};

// The same fields as Basic; only the scheme the engine applies differs.
struct DigestAuth {
    std::string username;
    std::string password;
    std::string password_ref;
    bool secret = false;

    bool operator==(const DigestAuth&) const = default;
};

// AWS Signature Version 4.
struct SigV4Auth {
    std::string access_key;
    std::string secret_key;
    std::string secret_key_ref;
    bool secret = false;
    std::string session_token; // empty when there is none
    std::string region;
    std::string service;

    bool operator==(const SigV4Auth&) const = default;
};

// Tagged by "type"; the first alternative is the default.
using Auth = std::variant<NoAuth, InheritAuth, BearerAuth, BasicAuth, DigestAuth, SigV4Auth, ApiKeyAuth, OAuth2Auth>;

}

template <>
struct quoll::codec::Record<quoll::model::NoAuth> {
    static constexpr std::string_view name = "Auth::None";
    static constexpr std::string_view tag = "none";
    static constexpr auto fields = std::tuple {};
};

template <>
struct quoll::codec::Record<quoll::model::InheritAuth> {
    static constexpr std::string_view name = "Auth::Inherit";
    static constexpr std::string_view tag = "inherit";
    static constexpr auto fields = std::tuple {};
};

template <>
struct quoll::codec::Record<quoll::model::BearerAuth> {
    using T = quoll::model::BearerAuth;
    static constexpr std::string_view name = "Auth::Bearer";
    static constexpr std::string_view tag = "bearer";
    static constexpr auto fields = std::tuple {
        field("token", &T::token).required(),
        field("tokenRef", &T::token_ref).alias("token_ref").omit_when(if_empty),
        field("secret", &T::secret).omit_when(if_false),
    };
};

template <>
struct quoll::codec::Record<quoll::model::BasicAuth> {
    using T = quoll::model::BasicAuth;
    static constexpr std::string_view name = "Auth::Basic";
    static constexpr std::string_view tag = "basic";
    static constexpr auto fields = std::tuple {
        field("username", &T::username),
        field("password", &T::password),
        field("passwordRef", &T::password_ref).alias("password_ref").omit_when(if_empty),
        field("secret", &T::secret).omit_when(if_false),
    };
};

template <>
struct quoll::codec::Record<quoll::model::DigestAuth> {
    using T = quoll::model::DigestAuth;
    static constexpr std::string_view name = "Auth::Digest";
    static constexpr std::string_view tag = "digest";
    static constexpr auto fields = std::tuple {
        field("username", &T::username),
        field("password", &T::password),
        field("passwordRef", &T::password_ref).alias("password_ref").omit_when(if_empty),
        field("secret", &T::secret).omit_when(if_false),
    };
};

template <>
struct quoll::codec::Record<quoll::model::SigV4Auth> {
    using T = quoll::model::SigV4Auth;
    static constexpr std::string_view name = "Auth::SigV4";
    static constexpr std::string_view tag = "sigv4";
    static constexpr auto fields = std::tuple {
        field("accessKey", &T::access_key),
        field("secretKey", &T::secret_key),
        field("secretKeyRef", &T::secret_key_ref).omit_when(if_empty),
        field("secret", &T::secret).omit_when(if_false),
        field("sessionToken", &T::session_token),
        field("region", &T::region),
        field("service", &T::service),
    };
};

template <>
struct quoll::codec::Union<quoll::model::Auth> {
    static constexpr std::string_view name = "Auth";
    static constexpr std::string_view tag_key = "type";
};
QUOLL_CODEC_DECLARE(quoll::model::Auth);
