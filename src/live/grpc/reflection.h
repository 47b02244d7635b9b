#pragma once

// Services discovered through the gRPC Server Reflection protocol: version
// v1 first, v1alpha only when the server does not implement v1. The
// reflection services themselves are left out, and every file the server
// sends for a service is collected once, by name.

#include "live/grpc/grpc_error.h"
#include "live/grpc/schema.h"
#include "model/tls.h"

#include <expected>
#include <string_view>

namespace quoll::live_grpc {

// The descriptor set of every listed service. NoReflection never comes out
// of here: a server that implements neither version is Reflection with a
// text that says so.
[[nodiscard]] std::expected<SchemaRef, GrpcError> pool_from_reflection(std::string_view target,
    const model::TlsConfig& tls);

// pool_from_reflection, then register_schema.
[[nodiscard]] std::expected<GrpcSchema, GrpcError> reflect(std::string_view target, const model::TlsConfig& tls);

}
