#pragma once

// A named set of variables that the user selects as a whole; one per file,
// "<name>.env.yaml" in the workspace's ".env" folder.

#include "codec/record.h"
#include "store/files/variable.h"

#include <string>

namespace quoll::store {

struct Environment {
    std::string id;    // a v4 UUID given at creation; uniqueness is not checked
    std::string name;  // the display name; the file name derives from it
    std::string color; // chosen and shown by the user interface, never interpreted
    Variables variables;

    bool operator==(const Environment&) const = default;
};

}

template <>
struct quoll::codec::Record<quoll::store::Environment> {
    using T = quoll::store::Environment;
    static constexpr std::string_view name = "Environment";
    static constexpr auto fields = std::tuple {
        field("id", &T::id).required(),
        field("name", &T::name).required(),
        field("color", &T::color),
        field("variables", &T::variables),
    };
};
QUOLL_CODEC_DECLARE(quoll::store::Environment);
