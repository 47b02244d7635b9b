#pragma once

// JSON-RPC 2.0 messages as they travel between an MCP client and server:
// one message a line, each a request, a notification or a response. Batches
// are not part of MCP and are refused like any other malformed message.

#include "codec/node.h"

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quoll::mcp_protocol {

// JSON-RPC 2.0 §5.1: the codes of the predefined errors.
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;

struct ErrorObject {
    int code = INTERNAL_ERROR;
    std::string message;
    std::optional<nlohmann::json> data;

    bool operator==(const ErrorObject&) const = default;
};

// JSON-RPC 2.0 §4: a string or a number; kept as received so that the answer
// carries the very same id back.
using RequestId = nlohmann::json;

struct Request {
    RequestId id;
    std::string method;
    // The params as parsed, so that a reader of a record can still tell a key
    // given twice; none when the message had no params.
    std::optional<codec::Node> params;
};

struct Notification {
    std::string method;
    std::optional<codec::Node> params;
};

struct Response {
    RequestId id;
    std::expected<nlohmann::json, ErrorObject> outcome;
};

using Message = std::variant<Request, Notification, Response>;

// A line that is not a message: the error to answer with, and the id to
// answer to when one could be read (else the answer carries a null id).
struct Malformed {
    std::optional<RequestId> id;
    ErrorObject error;
};

// One message from one line (without its line end). Not JSON is a parse
// error; JSON that is not a message object is an invalid request.
[[nodiscard]] std::expected<Message, Malformed> parse_message(std::string_view line);

// The params as a JSON value (null when absent), for callers that need no
// duplicate-key check.
[[nodiscard]] nlohmann::json params_json(const std::optional<codec::Node>& params);

// The member `key` of a params object, or nullptr.
[[nodiscard]] const codec::Node* params_member(const std::optional<codec::Node>& params, std::string_view key);

// Compact one-line texts of each message, without the line end.
[[nodiscard]] std::string request_text(const RequestId& id, std::string_view method, const nlohmann::json& params);
[[nodiscard]] std::string notification_text(std::string_view method, const nlohmann::json& params);
[[nodiscard]] std::string result_text(const RequestId& id, const nlohmann::json& result);
[[nodiscard]] std::string error_text(const std::optional<RequestId>& id, const ErrorObject& error);

}
