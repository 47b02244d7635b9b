#pragma once

#include "codec/record.h"

#include <string>
#include <vector>

namespace quoll::model {

// A named value the user can switch off without deleting it: headers, query
// parameters, form fields, metadata, environment entries. Lists keep the
// user's order and may repeat a key.
struct KeyValue {
    std::string key;
    std::string value;
    bool enabled = true;

    bool operator==(const KeyValue&) const = default;
};

using KeyValues = std::vector<KeyValue>;

}

template <>
struct quoll::codec::Record<quoll::model::KeyValue> {
    using T = quoll::model::KeyValue;
    static constexpr std::string_view name = "KeyValue";
    static constexpr auto fields = std::tuple {
        field("key", &T::key).required(),
        field("value", &T::value),
        field("enabled", &T::enabled),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::KeyValue);
