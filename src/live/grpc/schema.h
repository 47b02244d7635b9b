#pragma once

// Loaded gRPC schemas: sets of protobuf descriptors obtained by server
// reflection or by compiling .proto files, each kept in the process-wide
// schema table under a fresh id and described once to the front end, with
// a request template for every method.

#include "codec/record.h"
#include "live/grpc/grpc_error.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::live_grpc {

struct GrpcMethod {
    std::string name;
    std::string full_path; // "/package.Service/Method", the method's HTTP/2 path
    bool client_streaming = false;
    bool server_streaming = false;
    std::string request_template;

    bool operator==(const GrpcMethod&) const = default;
};

struct GrpcService {
    std::string name; // fully qualified
    std::vector<GrpcMethod> methods;

    bool operator==(const GrpcService&) const = default;
};

struct GrpcSchema {
    std::string schema_id;
    std::vector<GrpcService> services;

    bool operator==(const GrpcSchema&) const = default;
};

// A built descriptor set: immutable once built, shared by the schema table
// and by every call that looked it up, so dropping a schema never disturbs a
// running call.
struct Schema {
    google::protobuf::SimpleDescriptorDatabase database;
    google::protobuf::DescriptorPool pool { &database };
    // Thread-safe; makes the messages of every call on this schema.
    google::protobuf::DynamicMessageFactory factory { &pool };
    std::vector<const google::protobuf::FileDescriptor*> files; // in the order they were given
};

using SchemaRef = std::shared_ptr<const Schema>;

// Builds one pool from `files`, which may come in any order as long as
// every import is among them. A file whose name came before is dropped.
// Descriptor errors carry the descriptor library's message.
[[nodiscard]] std::expected<SchemaRef, GrpcError> build_schema(
    const std::vector<google::protobuf::FileDescriptorProto>& files);

// Enters `schema` in the table under a new id and describes it: every
// service of every file, in file order and then declaration order.
[[nodiscard]] GrpcSchema register_schema(SchemaRef schema);

// Removes the entry; an unknown id is no error.
void drop_schema(std::string_view schema_id);

// A method found in a registered schema, with the schema kept alive.
struct MethodRef {
    SchemaRef schema;
    const google::protobuf::MethodDescriptor* method = nullptr;
};

// By exact id, exact fully qualified service name and exact method name.
[[nodiscard]] std::expected<MethodRef, GrpcError> find_method(std::string_view schema_id, std::string_view service,
    std::string_view method);

}

template <>
struct quoll::codec::Record<quoll::live_grpc::GrpcMethod> {
    using T = quoll::live_grpc::GrpcMethod;
    static constexpr std::string_view name = "GrpcMethod";
    static constexpr auto fields = std::tuple {
        field("name", &T::name),
        field("fullPath", &T::full_path),
        field("clientStreaming", &T::client_streaming),
        field("serverStreaming", &T::server_streaming),
        field("requestTemplate", &T::request_template),
    };
};

template <>
struct quoll::codec::Record<quoll::live_grpc::GrpcService> {
    using T = quoll::live_grpc::GrpcService;
    static constexpr std::string_view name = "GrpcService";
    static constexpr auto fields = std::tuple {
        field("name", &T::name),
        field("methods", &T::methods),
    };
};

template <>
struct quoll::codec::Record<quoll::live_grpc::GrpcSchema> {
    using T = quoll::live_grpc::GrpcSchema;
    static constexpr std::string_view name = "GrpcSchema";
    static constexpr auto fields = std::tuple {
        field("schemaId", &T::schema_id),
        field("services", &T::services),
    };
};
