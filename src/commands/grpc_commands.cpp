#include "commands/grpc_commands.h"

#include "commands/event_forwarding.h"
#include "live/grpc/call.h"
#include "live/grpc/proto_loader.h"
#include "live/grpc/reflection.h"

namespace quoll::commands {

std::expected<grpc::GrpcSchema, grpc::GrpcError> grpc_reflect(std::string target, model::TlsConfig tls)
{
    return grpc::reflect(target, tls);
}

std::expected<grpc::GrpcSchema, grpc::GrpcError> grpc_load_protos(std::vector<std::string> files,
    std::vector<std::string> includes)
{
    return grpc::load_protos(files, includes);
}

void grpc_drop_schema(std::string schema_id)
{
    grpc::drop_schema(schema_id);
}

std::expected<void, grpc::GrpcError> grpc_invoke(const AppHandle& app, std::string id, std::string schema_id,
    std::string target, model::TlsConfig tls, std::string service, std::string method, model::KeyValues metadata,
    std::vector<std::string> messages)
{
    auto [sender, receiver] = event_queue::make<grpc::GrpcEvent>();
    start_forwarding(std::move(receiver), "grpc:event", app.events);
    return grpc::invoke(
        grpc::InvokeArguments {
            .id = std::move(id),
            .schema_id = std::move(schema_id),
            .target = std::move(target),
            .tls = std::move(tls),
            .service = std::move(service),
            .method = std::move(method),
            .metadata = std::move(metadata),
            .messages = std::move(messages),
        },
        std::move(sender));
}

std::expected<void, grpc::GrpcError> grpc_send(std::string id, std::string message)
{
    return grpc::send(id, message);
}

void grpc_end(std::string id)
{
    grpc::end(id);
}

void grpc_cancel(std::string id)
{
    grpc::cancel(id);
}

}
