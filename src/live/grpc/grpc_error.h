#pragma once

// The one error of every gRPC operation: schema lookups, request parsing,
// channels, server reflection and .proto compilation. It crosses to the
// front end only as its message.

#include <string>

namespace quoll::live_grpc {

struct GrpcError {
    enum class Code {
        UnknownSchema,
        ServiceNotFound,    // text: the service name asked for
        MethodNotFound,     // text: the method name asked for
        NoSuchCall,
        NotClientStreaming,
        InvalidRequestJson, // text: the JSON reader's description with its position
        InvalidTarget,      // text: why the target or path is no URI
        Reflection,         // text: what the reflection exchange answered
        NoReflection,
        ProtoCompile,       // text: the compiler's message
        Descriptor,         // text: the descriptor library's message
        Connection,         // text: the transport's short error kind
        Tls,                // text: why the TLS set-up was refused
        Io,                 // text: the operating system's message
    };

    Code code = Code::UnknownSchema;
    std::string text;

    [[nodiscard]] std::string message() const;
};

}
