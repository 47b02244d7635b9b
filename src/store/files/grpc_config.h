#pragma once

// What a saved request of protocol "grpc" needs to make its call. The store
// only keeps it: it reads, checks and changes no field, and moves no secret
// out of its TLS settings.

#include "codec/record.h"
#include "model/key_value.h"
#include "model/tls.h"

#include <string>
#include <vector>

namespace quoll::store {

struct GrpcConfig {
    std::string target; // host and port, no scheme
    // "reflection" (ask the server) or "proto" (compile `proto_files`); any
    // other text is kept as it is.
    std::string source;
    std::vector<std::string> proto_files;
    std::string service; // fully qualified
    std::string method;
    std::string message; // the request message as JSON text
    model::KeyValues metadata;
    model::TlsConfig tls;

    bool operator==(const GrpcConfig&) const = default;
};

}

// No key is required and every key is always written.
template <>
struct quoll::codec::Record<quoll::store::GrpcConfig> {
    using T = quoll::store::GrpcConfig;
    static constexpr std::string_view name = "GrpcConfig";
    static constexpr auto fields = std::tuple {
        field("target", &T::target),
        field("source", &T::source),
        field("protoFiles", &T::proto_files),
        field("service", &T::service),
        field("method", &T::method),
        field("message", &T::message),
        field("metadata", &T::metadata),
        field("tls", &T::tls),
    };
};
QUOLL_CODEC_DECLARE(quoll::store::GrpcConfig);
