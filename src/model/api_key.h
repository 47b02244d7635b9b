#pragma once

// The API-key variant of `Auth`: a key sent in a header or a query parameter.

#include "codec/record.h"

#include <array>
#include <string>
#include <utility>

namespace quoll::model {

enum class ApiKeyLocation {
    Header,
    Query,
};

struct ApiKeyAuth {
    std::string key;       // the header or query parameter name
    std::string value;     // the credential
    std::string value_ref; // secret-store key of the value, or empty
    bool secret = false;   // whether saving moves the value into the secret store
    ApiKeyLocation location = ApiKeyLocation::Header;

    bool operator==(const ApiKeyAuth&) const = default;
};

}

template <>
struct quoll::codec::Enum<quoll::model::ApiKeyLocation> {
    using E = quoll::model::ApiKeyLocation;
    static constexpr std::string_view name = "ApiKeyLocation";
    static constexpr std::array variants {
        std::pair { E::Header, std::string_view("header") },
        std::pair { E::Query, std::string_view("query") },
    };
};

template <>
struct quoll::codec::Record<quoll::model::ApiKeyAuth> {
    using T = quoll::model::ApiKeyAuth;
    static constexpr std::string_view name = "Auth::ApiKey";
    static constexpr std::string_view tag = "apiKey";
    static constexpr auto fields = std::tuple {
        field("key", &T::key).required(),
        field("value", &T::value),
        field("valueRef", &T::value_ref).alias("value_ref").omit_when(if_empty),
        field("secret", &T::secret).omit_when(if_false),
        field("location", &T::location),
    };
};
