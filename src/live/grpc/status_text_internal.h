#pragma once

// How a gRPC status is named in messages.

#include <grpcpp/support/status.h>

#include <string>
#include <string_view>

namespace quoll::live_grpc {

// The status code's name in UpperCamelCase ("Unavailable").
[[nodiscard]] std::string_view status_code_name(::grpc::StatusCode code);

}
