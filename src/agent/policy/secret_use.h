#pragma once

// One secret that a request would send, and where in the request.

#include "agent/policy/agent_policy.h"
#include "codec/record.h"

#include <string>

namespace quoll::agent_policy {

struct SecretUse {
    std::string reference; // the secret's key in the secret store
    std::string label;     // "{{name}}" for a secret variable, a fixed label for an auth or TLS field
    Placement placement = Placement::Auth;

    bool operator==(const SecretUse&) const = default;
};

}

template <>
struct quoll::codec::Record<quoll::agent_policy::SecretUse> {
    using T = quoll::agent_policy::SecretUse;
    static constexpr std::string_view name = "SecretUse";
    static constexpr auto fields = std::tuple {
        field("reference", &T::reference).required(),
        field("label", &T::label).required(),
        field("placement", &T::placement).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::agent_policy::SecretUse);
