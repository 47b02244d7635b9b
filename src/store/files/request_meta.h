#pragma once

// The partial read of a request file that the tree needs: four keys decoded
// from the file's top-level mapping, the rest of the file skipped unread.

#include "codec/record.h"

#include <string>

namespace quoll::store {

struct RequestMeta {
    std::string id;
    std::string name;
    std::string protocol = "http"; // a file without `protocol` is an HTTP request
    std::string method;

    bool operator==(const RequestMeta&) const = default;
};

}

template <>
struct quoll::codec::Record<quoll::store::RequestMeta> {
    using T = quoll::store::RequestMeta;
    static constexpr std::string_view name = "RequestMeta";
    static constexpr auto fields = std::tuple {
        field("id", &T::id).required(),
        field("name", &T::name).required(),
        field("protocol", &T::protocol),
        field("method", &T::method).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::store::RequestMeta);
