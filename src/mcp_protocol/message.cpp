/*
 * Sorts one line of text into a request, a notification or a response, and builds the texts for
 * the other direction. Incoming text first becomes a codec node tree; `parse_message` decides by
 * which members are present and converts ids, results and error data to JSON values, while params
 * stay nodes for their reader. A refusal carries the id when a valid one was found, so the caller
 * can address its answer. The functions share no state.
 */
#include "mcp_protocol/message.h"

#include "codec/codec.h"
#include "codec/json_value_reader.h"

#include <cstdint>
#include <limits>

namespace quoll::mcp_protocol {

using nlohmann::json;

// The first entry wins when a key is repeated. The pointer leads into `object` and must not
// outlive it. Anything but a mapping gives nullptr, so callers may look up members without
// checking the kind first.
static const codec::Node* member(const codec::Node& object, std::string_view key)
{
    if (object.kind != codec::Node::Kind::Mapping)
        return nullptr;
    for (const auto& entry : object.entries)
        if (entry.key.kind == codec::Node::Kind::String && entry.key.text == key)
            return &entry.value;
    return nullptr;
}

static json to_json(const codec::Node& node)
{
    json value;
    (void)codec::detail::read_json(node, value);
    return value;
}

static bool is_valid_id(const codec::Node& node)
{
    // JSON-RPC 2.0 §4 allows null and fractions but discourages both; MCP
    // requires a string or an integer.
    return node.kind == codec::Node::Kind::String || node.kind == codec::Node::Kind::Integer;
}

static Malformed invalid_request(std::optional<RequestId> id, std::string message)
{
    return { std::move(id), { INVALID_REQUEST, std::move(message), std::nullopt } };
}

// Sign and magnitude come separately, and the negative side reaches one further: 2147483648 is
// accepted with a minus sign and refused without one.
static bool fits_in_int(bool negative, uint64_t magnitude)
{
    constexpr uint64_t LARGEST = std::numeric_limits<int>::max();
    return negative ? magnitude <= LARGEST + 1 : magnitude <= LARGEST;
}

static std::expected<ErrorObject, std::string> read_error_object(const codec::Node& node)
{
    const codec::Node* code = member(node, "code");
    const codec::Node* message = member(node, "message");
    if (!code || code->kind != codec::Node::Kind::Integer || !message || message->kind != codec::Node::Kind::String)
        return std::unexpected(std::string("an error needs an integer code and a message"));
    // JSON-RPC codes are 32-bit in every peer we speak to; a wider one is
    // refused rather than wrapped into some other code.
    if (!fits_in_int(code->negative, code->magnitude))
        return std::unexpected(std::string("an error code must lie between -2147483648 and 2147483647"));
    ErrorObject error;
    // Negated in 64 bits, since the magnitude 2147483648 has no positive int. The range check
    // above makes the final narrowing lossless: a negative 32601 becomes -32601.
    error.code = static_cast<int>(code->negative ? -static_cast<int64_t>(code->magnitude) : static_cast<int64_t>(code->magnitude));
    error.message = message->text;
    // A "data" member holding null still counts as present, which differs from having none.
    if (const codec::Node* data = member(node, "data"))
        error.data = to_json(*data);
    return error;
}

// The order of the checks decides the outcome. With a valid version, id 7 and a "method" make a
// request, the same without an id a notification, and id 7 with a "result" a response.
std::expected<Message, Malformed> parse_message(std::string_view line)
{
    auto parsed = codec::parse_json_value_text(line);
    if (!parsed)
        return std::unexpected(Malformed { std::nullopt, { PARSE_ERROR, "Parse error: " + parsed.error().message(), std::nullopt } });
    const codec::Node& root = *parsed;
    if (root.kind != codec::Node::Kind::Mapping)
        return std::unexpected(invalid_request(std::nullopt, "Invalid Request: a message must be a JSON object"));

    // Read before the version is checked, so that even a message with a wrong version is refused
    // under its own id.
    const codec::Node* id_node = member(root, "id");
    std::optional<RequestId> id;
    if (id_node && is_valid_id(*id_node))
        id = to_json(*id_node);
    const codec::Node* version = member(root, "jsonrpc");
    if (!version || version->kind != codec::Node::Kind::String || version->text != "2.0")
        return std::unexpected(invalid_request(id, "Invalid Request: \"jsonrpc\" must be \"2.0\""));
    // An id that is present but unusable, such as null, must be refused here: `id` is empty in
    // that case, and a message with a method would otherwise pass for a notification and get no
    // answer.
    if (id_node && !is_valid_id(*id_node))
        return std::unexpected(invalid_request(std::nullopt, "Invalid Request: an id must be a string or an integer"));

    const codec::Node* method = member(root, "method");
    // A method settles the matter: "result" or "error" members beside it are not looked at.
    if (method) {
        if (method->kind != codec::Node::Kind::String)
            return std::unexpected(invalid_request(id, "Invalid Request: \"method\" must be a string"));
        std::optional<codec::Node> params;
        if (const codec::Node* found = member(root, "params")) {
            if (found->kind != codec::Node::Kind::Mapping && found->kind != codec::Node::Kind::Sequence)
                return std::unexpected(invalid_request(id, "Invalid Request: \"params\" must be an object or an array"));
            // Copied, because the tree in `parsed` ends with this function while the message lives
            // on.
            params = *found;
        }
        if (!id)
            return Notification { method->text, std::move(params) };
        return Request { *id, method->text, std::move(params) };
    }

    if (!id)
        return std::unexpected(invalid_request(std::nullopt, "Invalid Request: neither a request nor a response"));
    const codec::Node* result = member(root, "result");
    const codec::Node* error = member(root, "error");
    // True when both are there or both are missing. Presence counts, not value, so "result": null
    // is a proper result.
    if ((result != nullptr) == (error != nullptr))
        return std::unexpected(invalid_request(id, "Invalid Request: a response holds either a result or an error"));
    if (result)
        return Response { *id, to_json(*result) };
    auto error_object = read_error_object(*error);
    if (!error_object)
        return std::unexpected(invalid_request(id, "Invalid Request: " + error_object.error()));
    // The inner `unexpected` belongs to the response's outcome: a peer's error is a well-formed
    // message, unlike the refusals above.
    return Response { *id, std::unexpected(std::move(*error_object)) };
}

json params_json(const std::optional<codec::Node>& params)
{
    if (!params)
        return nullptr;
    return to_json(*params);
}

// The pointer leads into `params`, so the caller must keep that object alive while using it.
const codec::Node* params_member(const std::optional<codec::Node>& params, std::string_view key)
{
    if (!params)
        return nullptr;
    return member(*params, key);
}

// Members in a fixed order ("jsonrpc", then "id", then the rest), which
// readers do not need but people reading a trace do.
std::string request_text(const RequestId& id, std::string_view method, const json& params)
{
    nlohmann::ordered_json message { { "jsonrpc", "2.0" }, { "id", id }, { "method", method } };
    // Null stands for no params, and the member is left out: JSON-RPC allows only an object or an
    // array there.
    if (!params.is_null())
        message["params"] = params;
    return codec::dump_compact(message);
}

std::string notification_text(std::string_view method, const json& params)
{
    // Without an "id" member the peer knows that no answer is expected.
    nlohmann::ordered_json message { { "jsonrpc", "2.0" }, { "method", method } };
    if (!params.is_null())
        message["params"] = params;
    return codec::dump_compact(message);
}

std::string result_text(const RequestId& id, const json& result)
{
    nlohmann::ordered_json message { { "jsonrpc", "2.0" }, { "id", id }, { "result", result } };
    return codec::dump_compact(message);
}

std::string error_text(const std::optional<RequestId>& id, const ErrorObject& error)
{
    nlohmann::ordered_json object { { "code", error.code }, { "message", error.message } };
    // Tests whether data was given, not what it is, so a null value is still written.
    if (error.data)
        object["data"] = *error.data;
    nlohmann::ordered_json message { { "jsonrpc", "2.0" }, { "id", id ? *id : json(nullptr) }, { "error", object } };
    return codec::dump_compact(message);
}

}
