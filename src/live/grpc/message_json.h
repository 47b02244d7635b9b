#pragma once

// Protobuf messages written as JSON under the Protocol Buffers JSON mapping,
// the one form the front end sees them in (request templates and received
// messages): two spaces of indentation, one member per line, keys by the
// fields' JSON names in ascending field-number order, every field without
// explicit presence written even at its default, 64-bit integers as
// strings, enumerations by name, and the well-known types in their own
// forms (timestamps, durations, wrappers, Struct, Any, …).

#include <expected>
#include <string>

namespace google::protobuf {
class Descriptor;
class DynamicMessageFactory;
class Message;
}

namespace quoll::live_grpc {

// The message's JSON text; the error says which value has no JSON form (a
// timestamp out of range, an Any whose type the schema lacks, a string that
// is not UTF-8).
[[nodiscard]] std::expected<std::string, std::string> message_to_json(const google::protobuf::Message& message);

// The JSON of an empty message of `type`, for the user to fill in; "{}"
// when it cannot be written.
[[nodiscard]] std::string request_template(const google::protobuf::Descriptor& type,
    google::protobuf::DynamicMessageFactory& factory);

}
