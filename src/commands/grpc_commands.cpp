/*
 * Hands the gRPC commands on to the live gRPC module, which is given ids to find schemas and calls
 * by. Only `grpc_invoke` adds work of its own: it makes the event queue and joins its receiving
 * end to the front end before the call starts.
 */
#include "commands/grpc_commands.h"

#include "commands/event_forwarding.h"
#include "live/grpc/call.h"
#include "live/grpc/proto_loader.h"
#include "live/grpc/reflection.h"

namespace quoll::commands {

std::expected<live_grpc::GrpcSchema, live_grpc::GrpcError> grpc_reflect(std::string target, model::TlsConfig tls)
{
    return live_grpc::reflect(target, tls);
}

std::expected<live_grpc::GrpcSchema, live_grpc::GrpcError> grpc_load_protos(std::vector<std::string> files,
    std::vector<std::string> includes)
{
    return live_grpc::load_protos(files, includes);
}

void grpc_drop_schema(std::string schema_id)
{
    live_grpc::drop_schema(schema_id);
}

std::expected<void, live_grpc::GrpcError> grpc_invoke(const AppHandle& app, std::string id, std::string schema_id,
    std::string target, model::TlsConfig tls, std::string service, std::string method, model::KeyValues metadata,
    std::vector<std::string> messages)
{
    // The receiver goes to the forwarder and the sender to the call, so this function keeps
    // neither end open.
    auto [sender, receiver] = event_queue::make<live_grpc::GrpcEvent>();
    // Must stay ahead of `invoke`. The forwarder holds `app.events` by reference, so the sink has
    // to outlive the forwarding task, which can run on after this function returns.
    start_forwarding(std::move(receiver), "grpc:event", app.events);
    return live_grpc::invoke(
        live_grpc::InvokeArguments {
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

std::expected<void, live_grpc::GrpcError> grpc_send(std::string id, std::string message)
{
    return live_grpc::send(id, message);
}

void grpc_end(std::string id)
{
    live_grpc::end(id);
}

void grpc_cancel(std::string id)
{
    live_grpc::cancel(id);
}

}
