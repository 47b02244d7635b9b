#pragma once

// The bodies of the gRPC commands: schemas from server reflection or .proto
// files, and the calls made with them.

#include "commands/services.h"
#include "live/grpc/grpc_error.h"
#include "live/grpc/schema.h"
#include "model/key_value.h"
#include "model/tls.h"

#include <expected>
#include <string>
#include <vector>

namespace quoll::commands {

[[nodiscard]] std::expected<live_grpc::GrpcSchema, live_grpc::GrpcError> grpc_reflect(std::string target, model::TlsConfig tls);
[[nodiscard]] std::expected<live_grpc::GrpcSchema, live_grpc::GrpcError> grpc_load_protos(std::vector<std::string> files,
    std::vector<std::string> includes);
// An unknown id is no error.
void grpc_drop_schema(std::string schema_id);

// Events of the call go out as "grpc:event"; null once the call has started.
[[nodiscard]] std::expected<void, live_grpc::GrpcError> grpc_invoke(const AppHandle& app, std::string id,
    std::string schema_id, std::string target, model::TlsConfig tls, std::string service, std::string method,
    model::KeyValues metadata, std::vector<std::string> messages);
[[nodiscard]] std::expected<void, live_grpc::GrpcError> grpc_send(std::string id, std::string message);
void grpc_end(std::string id);
void grpc_cancel(std::string id);

}
