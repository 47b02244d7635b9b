#pragma once

// .proto files compiled in process into a registered schema, for servers
// that offer no reflection. Imports are looked up in the include folders
// the user gave, in order, and then among the standard well-known type
// files, which are built in; no other folder is searched.

#include "live/grpc/grpc_error.h"
#include "live/grpc/schema.h"

#include <expected>
#include <string>
#include <vector>

namespace quoll::live_grpc {

// Compiles `files` (each named by its path relative to the first include
// folder holding it, or, when relative and in none, by its own path) with
// everything they import, and registers the result. Compiler errors are
// ProtoCompile, an inconsistent set of files Descriptor. Every service of
// every compiled file is listed, imported files first.
[[nodiscard]] std::expected<GrpcSchema, GrpcError> load_protos(const std::vector<std::string>& files,
    const std::vector<std::string>& includes);

}
