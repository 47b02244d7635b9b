#include "live/grpc/reflection.h"

#include "live/grpc/channel.h"
#include "live/grpc/reflected_files_internal.h"
#include "live/grpc/status_text_internal.h"

#include "grpc/reflection/v1/reflection.pb.h"
#include "grpc/reflection/v1alpha/reflection.pb.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/byte_buffer.h>

#include <set>

namespace quoll::live_grpc {

namespace pb = google::protobuf;

// The prefix of the reflection services' own names (grpc.reflection.v1…).
constexpr std::string_view REFLECTION_SERVICE_PREFIX = "grpc.reflection.";

// "status: Unavailable, message: "…", details: [], metadata: {…}"
static std::string render_status(const ::grpc::Status& status, const ::grpc::ClientContext& context)
{
    std::string metadata;
    for (const auto& [key, value] : context.GetServerTrailingMetadata()) {
        if (!metadata.empty())
            metadata += ", ";
        metadata += "\"" + std::string(key.data(), key.size()) + "\": \"" + std::string(value.data(), value.size())
            + "\"";
    }
    std::string details = status.error_details().empty()
        ? "[]"
        : "[" + std::to_string(status.error_details().size()) + " bytes]";
    return "status: " + std::string(status_code_name(status.error_code())) + ", message: \"" + status.error_message()
        + "\", details: " + details + ", metadata: {" + metadata + "}";
}

static GrpcError reflection_status_err(const ::grpc::Status& status, const ::grpc::ClientContext& context)
{
    if (status.error_code() == ::grpc::StatusCode::UNIMPLEMENTED)
        return { GrpcError::Code::NoReflection, "" };
    return { GrpcError::Code::Reflection, render_status(status, context) };
}

// One reflection call: a stream of exactly one request, of whose answer
// only the first message is read.
static std::expected<std::string, GrpcError> reflect_once(const std::shared_ptr<::grpc::Channel>& channel,
    const std::string& path, const std::string& request)
{
    ::grpc::GenericStub stub(channel);
    ::grpc::ClientContext context;
    ::grpc::CompletionQueue queue;
    auto call = stub.PrepareCall(&context, path, &queue);
    // Each step waits for its own completion before the next starts.
    auto step = [&queue](auto&& start) {
        void* tag = nullptr;
        bool ok = false;
        start(&tag);
        queue.Next(&tag, &ok);
        return ok;
    };
    bool open = step([&](void* tag) { call->StartCall(tag); });
    ::grpc::Slice slice(request);
    ::grpc::ByteBuffer outgoing(&slice, 1);
    if (open)
        open = step([&](void* tag) { call->Write(outgoing, tag); });
    if (open)
        open = step([&](void* tag) { call->WritesDone(tag); });
    ::grpc::ByteBuffer incoming;
    bool received = open && step([&](void* tag) { call->Read(&incoming, tag); });
    if (received)
        context.TryCancel(); // the rest of the answer is not needed
    ::grpc::Status status;
    step([&](void* tag) { call->Finish(&status, tag); });
    queue.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue.Next(&tag, &ok)) {
    }
    if (received) {
        std::string bytes;
        ::grpc::Slice whole;
        if (!incoming.TrySingleSlice(&whole).ok() && !incoming.DumpToSingleSlice(&whole).ok())
            return std::unexpected(GrpcError { GrpcError::Code::Reflection, "empty reflection response" });
        return std::string(reinterpret_cast<const char*>(whole.begin()), whole.size());
    }
    if (status.ok())
        return std::unexpected(GrpcError { GrpcError::Code::Reflection, "empty reflection response" });
    return std::unexpected(reflection_status_err(status, context));
}

template <class Request, class Response>
static std::expected<Response, GrpcError> ask(const std::shared_ptr<::grpc::Channel>& channel,
    const std::string& path, const Request& request)
{
    auto bytes = reflect_once(channel, path, request.SerializeAsString());
    if (!bytes)
        return std::unexpected(bytes.error());
    Response response;
    if (!response.ParseFromString(*bytes))
        return std::unexpected(GrpcError { GrpcError::Code::Reflection, "bad reflection response" });
    return response;
}

// One protocol version end to end; `Request` and `Response` are its messages.
template <class Request, class Response>
static std::expected<SchemaRef, GrpcError> pool_from_version(std::string_view target, const model::TlsConfig& tls,
    const std::string& path)
{
    auto channel = build_channel(target, tls);
    if (!channel)
        return std::unexpected(channel.error());

    Request list;
    list.set_host("");
    list.set_list_services("");
    auto listed = ask<Request, Response>(*channel, path, list);
    if (!listed)
        return std::unexpected(listed.error());
    if (listed->message_response_case() == Response::kErrorResponse)
        return std::unexpected(
            GrpcError { GrpcError::Code::Reflection, listed->error_response().error_message() });
    if (listed->message_response_case() != Response::kListServicesResponse)
        return std::unexpected(GrpcError { GrpcError::Code::Reflection, "unexpected response to ListServices" });

    std::vector<pb::FileDescriptorProto> files;
    std::set<std::string> names;
    for (const auto& service : listed->list_services_response().service()) {
        if (service.name().starts_with(REFLECTION_SERVICE_PREFIX))
            continue;
        Request symbol;
        symbol.set_host("");
        symbol.set_file_containing_symbol(service.name());
        auto answer = ask<Request, Response>(*channel, path, symbol);
        if (!answer)
            return std::unexpected(answer.error());
        if (answer->message_response_case() == Response::kErrorResponse)
            return std::unexpected(
                GrpcError { GrpcError::Code::Reflection, answer->error_response().error_message() });
        if (answer->message_response_case() != Response::kFileDescriptorResponse)
            continue;
        for (const auto& serialized : answer->file_descriptor_response().file_descriptor_proto()) {
            pb::FileDescriptorProto file;
            if (!file.ParseFromString(serialized))
                return std::unexpected(GrpcError { GrpcError::Code::Reflection,
                    "bad file descriptor: failed to decode a FileDescriptorProto" });
            if (!names.insert(file.name()).second)
                continue;
            files.push_back(std::move(file));
        }
    }
    repair_reflected_files(files);
    return build_schema(files);
}

std::expected<SchemaRef, GrpcError> pool_from_reflection(std::string_view target, const model::TlsConfig& tls)
{
    auto v1 = pool_from_version<::grpc::reflection::v1::ServerReflectionRequest,
        ::grpc::reflection::v1::ServerReflectionResponse>(target, tls,
        "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo");
    if (v1 || v1.error().code != GrpcError::Code::NoReflection)
        return v1;
    auto v1alpha = pool_from_version<::grpc::reflection::v1alpha::ServerReflectionRequest,
        ::grpc::reflection::v1alpha::ServerReflectionResponse>(target, tls,
        "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo");
    if (v1alpha || v1alpha.error().code != GrpcError::Code::NoReflection)
        return v1alpha;
    return std::unexpected(GrpcError { GrpcError::Code::Reflection,
        "server does not implement gRPC reflection (tried v1 and v1alpha) — use Load .proto" });
}

std::expected<GrpcSchema, GrpcError> reflect(std::string_view target, const model::TlsConfig& tls)
{
    auto schema = pool_from_reflection(target, tls);
    if (!schema)
        return std::unexpected(schema.error());
    return register_schema(std::move(*schema));
}

}
