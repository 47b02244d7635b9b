#pragma once

// Request messages written by the user as JSON, read into messages of the
// method's input type under the Protocol Buffers JSON mapping: fields by
// their JSON or .proto names, unknown fields refused, 64-bit integers as
// numbers or strings, enumerations by name or number, bytes in base64, and
// the well-known types in their own forms.

#include "live/grpc/grpc_error.h"

#include <expected>
#include <memory>
#include <string_view>

namespace google::protobuf {
class Descriptor;
class DynamicMessageFactory;
class Message;
}

namespace quoll::live_grpc {

// White space around the text is ignored, and an empty text is the empty
// message. Fails with InvalidRequestJson holding the reader's description
// and its position ("at line L column C"); nesting is capped as in every
// JSON text the system reads.
[[nodiscard]] std::expected<std::unique_ptr<google::protobuf::Message>, GrpcError> parse_message(
    const google::protobuf::Descriptor& type, google::protobuf::DynamicMessageFactory& factory, std::string_view text);

}
