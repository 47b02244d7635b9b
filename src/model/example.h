#pragma once

#include "codec/record.h"
#include "model/request.h"
#include "model/response.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quoll::model {

// A response the user saved beside its request: one element of the list
// "examples" in the request's examples file. The store keeps its redacted copy.
struct Example {
    std::string id;   // unique among its request's examples; the window gives a UUID v4
    std::string name; // the window falls back to the status code as text
    uint64_t ts = 0;  // whole seconds since the Unix epoch
    uint16_t status = 0;
    HttpRequestSpec spec;
    std::optional<HttpResponseData> response; // none for an example made from a history entry without one

    bool operator==(const Example&) const = default;
};

// The listing form of an example, read from the same entries of an examples
// file. Every other key is skipped unread, so one example whose request or
// response cannot be read still lists; but a missing or repeated "id",
// "name" or "status" fails as it does for the whole example.
struct ExampleMeta {
    std::string id;
    std::string name;
    uint16_t status = 0;

    bool operator==(const ExampleMeta&) const = default;
};

}

template <>
struct quoll::codec::Record<quoll::model::Example> {
    using T = quoll::model::Example;
    static constexpr std::string_view name = "Example";
    static constexpr auto fields = std::tuple {
        field("id", &T::id).required(),
        field("name", &T::name).required(),
        field("ts", &T::ts).required(),
        field("status", &T::status).required(),
        field("spec", &T::spec).required(),
        field("response", &T::response).omit_when(if_absent),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::Example);

template <>
struct quoll::codec::Record<quoll::model::ExampleMeta> {
    using T = quoll::model::ExampleMeta;
    static constexpr std::string_view name = "ExampleMeta";
    static constexpr auto fields = std::tuple {
        field("id", &T::id).required(),
        field("name", &T::name).required(),
        field("status", &T::status).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::model::ExampleMeta);
