#pragma once

// One named value of a variable scope: the workspace's globals, a folder's
// settings, an environment or a request's own variables.

#include "codec/record.h"

#include <string>
#include <vector>

namespace quoll::store {

struct Variable {
    std::string key; // the name, used exactly as written
    std::string value;
    bool enabled = true; // false keeps it in the file but out of resolution
    // The value belongs in the secret store; a saved file holds only its
    // `reference` there, and an empty `value` beside a reference means the
    // stored value stands unchanged.
    bool secret = false;
    bool script = false;   // `value` is a script expression, kept as written
    std::string reference; // secret-store key (a v4 UUID), or empty

    bool operator==(const Variable&) const = default;
};

using Variables = std::vector<Variable>;

}

template <>
struct quoll::codec::Record<quoll::store::Variable> {
    using T = quoll::store::Variable;
    static constexpr std::string_view name = "Variable";
    static constexpr auto fields = std::tuple {
        field("key", &T::key).required(),
        field("value", &T::value),
        field("enabled", &T::enabled),
        field("secret", &T::secret),
        field("script", &T::script),
        field("reference", &T::reference),
    };
};
QUOLL_CODEC_DECLARE(quoll::store::Variable);
