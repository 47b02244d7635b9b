/*
 * Turns a GrpcError into the one line of text shown for it, joining a fixed phrase for its code
 * with the detail in `text` where that code carries one.
 */
#include "live/grpc/grpc_error.h"

#include <utility>

namespace quoll::live_grpc {

std::string GrpcError::message() const
{
    switch (code) {
    case Code::UnknownSchema:
        return "unknown schema id (reflect or load a .proto first)";
    case Code::ServiceNotFound:
        return "service not found: " + text;
    case Code::MethodNotFound:
        return "method not found: " + text;
    case Code::NoSuchCall:
        return "no such call";
    case Code::NotClientStreaming:
        return "this call is not client-streaming";
    case Code::InvalidRequestJson:
        return "invalid request JSON: " + text;
    case Code::InvalidTarget:
        return "invalid target URI: " + text;
    case Code::Reflection:
        return "reflection failed: " + text;
    case Code::NoReflection:
        return "server has no gRPC reflection service";
    case Code::ProtoCompile:
        return "proto compile failed: " + text;
    case Code::Descriptor:
        return "descriptor error: " + text;
    case Code::Connection:
        return "connection failed: " + text;
    case Code::Tls:
        return "TLS error: " + text;
    case Code::Io:
        return "io error: " + text;
    }
    // The switch has no default and each case returns, so a new Code needs its own case; reaching
    // this line is undefined behavior.
    std::unreachable();
}

}
