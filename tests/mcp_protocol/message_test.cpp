/*
 * Checks the JSON-RPC text layer without sockets or threads: a line goes into parse_message and
 * comes out as a request, a notification, a response or an error to answer with, and the text
 * builders turn values back into lines. The malformed cases join both directions, because the
 * error from the parser is written with error_text and parsed again. The tests share no state, so
 * their order does not matter.
 */
#include "mcp_protocol/message.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

namespace quoll::mcp_protocol {
namespace {

using nlohmann::json;

// One bad line and the answer it must get. The id is held as json so that a number, a string and
// null can all be compared in the same way.
struct MalformedCase {
    const char* name;
    const char* line;
    int code;
    json id; // null when the answer carries no id
};

TEST(Message, MalformedLinesAreAnsweredWithTheirCodeAndIdWhenKnown)
{
    // The rows fix when an id survives. A usable id is kept beside another fault, as 7 is beside
    // the wrong version, but text after the object or an enclosing array gives null although an id
    // of 1 stands inside. A fractional or null id counts as no id.
    const MalformedCase cases[] = {
        { "not json", "{\"jsonrpc\":", PARSE_ERROR, nullptr },
        { "trailing text", "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1} x", PARSE_ERROR, nullptr },
        { "an array (a batch)", "[{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1}]", INVALID_REQUEST, nullptr },
        { "wrong version keeps the id", "{\"jsonrpc\":\"1.0\",\"method\":\"ping\",\"id\":7}", INVALID_REQUEST, 7 },
        { "no version", "{\"method\":\"ping\",\"id\":\"a\"}", INVALID_REQUEST, "a" },
        { "fractional id", "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1.5}", INVALID_REQUEST, nullptr },
        { "null id", "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":null}", INVALID_REQUEST, nullptr },
        { "method not a string", "{\"jsonrpc\":\"2.0\",\"method\":5,\"id\":2}", INVALID_REQUEST, 2 },
        { "params a string", "{\"jsonrpc\":\"2.0\",\"method\":\"x\",\"params\":\"p\",\"id\":3}", INVALID_REQUEST, 3 },
        { "response with both", "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{},\"error\":{\"code\":1,\"message\":\"m\"}}", INVALID_REQUEST, 4 },
        { "response with neither", "{\"jsonrpc\":\"2.0\",\"id\":4}", INVALID_REQUEST, 4 },
        { "error without code", "{\"jsonrpc\":\"2.0\",\"id\":5,\"error\":{\"message\":\"m\"}}", INVALID_REQUEST, 5 },
        { "nothing at all", "{\"jsonrpc\":\"2.0\"}", INVALID_REQUEST, nullptr },
        { "error code below the 32-bit range", "{\"jsonrpc\":\"2.0\",\"id\":6,\"error\":{\"code\":-2147483649,\"message\":\"m\"}}", INVALID_REQUEST, 6 },
        { "error code above the 32-bit range", "{\"jsonrpc\":\"2.0\",\"id\":6,\"error\":{\"code\":2147483648,\"message\":\"m\"}}", INVALID_REQUEST, 6 },
        { "most negative 64-bit error code", "{\"jsonrpc\":\"2.0\",\"id\":6,\"error\":{\"code\":-9223372036854775808,\"message\":\"m\"}}", INVALID_REQUEST, 6 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = parse_message(c.line);
        // Must stop the test here, since reading error() from a result that holds a message is
        // undefined.
        ASSERT_FALSE(message.has_value());
        EXPECT_EQ(message.error().error.code, c.code);
        // A missing id is turned into JSON null, so one comparison serves rows with and without an
        // id.
        EXPECT_EQ(message.error().id.value_or(json(nullptr)), c.id);
        // The answer is a valid error response itself.
        auto answer = json::parse(error_text(message.error().id, message.error().error));
        EXPECT_EQ(answer["id"], c.id);
        EXPECT_EQ(answer["error"]["code"], c.code);
    }
}

TEST(Message, RequestsNotificationsAndResponsesAreToldApart)
{
    auto request = parse_message(R"({"jsonrpc":"2.0","id":"r1","method":"tools/call","params":{"name":"x","arguments":{"a":1,"a":2}}})");
    ASSERT_TRUE(request.has_value());
    // std::get throws when the variant holds another kind, so this line also checks that the
    // message was taken for a request.
    const auto& r = std::get<Request>(*request);
    EXPECT_EQ(r.id, "r1");
    EXPECT_EQ(r.method, "tools/call");
    // Duplicate keys survive in the parsed params, so argument records can refuse them.
    const codec::Node* arguments = params_member(r.params, "arguments");
    ASSERT_NE(arguments, nullptr);
    // The key "a" appears twice in the line and both entries are counted. A plain json object
    // would have kept one.
    EXPECT_EQ(arguments->entries.size(), 2u);

    // A method without an id is what makes this a notification.
    auto notification = parse_message(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})");
    ASSERT_TRUE(notification.has_value());
    EXPECT_EQ(std::get<Notification>(*notification).method, "notifications/cancelled");

    auto result = parse_message(R"({"jsonrpc":"2.0","id":9,"result":{"ok":true}})");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(std::get<Response>(*result).outcome.value(), json({ { "ok", true } }));

    auto error = parse_message(R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Method not found","data":[1]}})");
    ASSERT_TRUE(error.has_value());
    const auto& outcome = std::get<Response>(*error).outcome;
    ASSERT_FALSE(outcome.has_value());
    // The whole error object is compared, so code, message and optional data must all come
    // through.
    EXPECT_EQ(outcome.error(), (ErrorObject { METHOD_NOT_FOUND, "Method not found", json::array({ 1 }) }));
}

// Counterpart of the range rows among the malformed cases: -2147483648 and 2147483647 are read,
// while one step further, -2147483649 or 2147483648, makes the whole message invalid.
TEST(Message, ErrorCodesAtTheEndsOfTheRangeAreReadExactly)
{
    const std::pair<const char*, int> cases[] = {
        { R"({"jsonrpc":"2.0","id":1,"error":{"code":-2147483648,"message":"m"}})", std::numeric_limits<int>::min() },
        { R"({"jsonrpc":"2.0","id":1,"error":{"code":2147483647,"message":"m"}})", std::numeric_limits<int>::max() },
        { R"({"jsonrpc":"2.0","id":1,"error":{"code":0,"message":"m"}})", 0 },
    };
    for (const auto& [line, code] : cases) {
        SCOPED_TRACE(line);
        auto message = parse_message(line);
        ASSERT_TRUE(message.has_value());
        const auto& outcome = std::get<Response>(*message).outcome;
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().code, code);
    }
}

// Compares exact text, so key order and the absence of spaces are part of what is fixed here. A
// message ends at its newline, so a line break inside a string has to be written as a backslash
// and an n.
TEST(Message, WrittenMessagesAreOneCompactLine)
{
    EXPECT_EQ(result_text(json(1), json::object()), R"({"jsonrpc":"2.0","id":1,"result":{}})");
    EXPECT_EQ(error_text(json("a"), { INVALID_PARAMS, "bad\nthing", json { { "writeRefused", true } } }),
        R"({"jsonrpc":"2.0","id":"a","error":{"code":-32602,"message":"bad\nthing","data":{"writeRefused":true}}})");
    // The two absent values differ: no id is written as null, while no data leaves the key out.
    EXPECT_EQ(error_text(std::nullopt, { PARSE_ERROR, "Parse error", std::nullopt }),
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
    // Null params leave the "params" key out instead of writing null.
    EXPECT_EQ(notification_text("notifications/initialized", nullptr), R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(request_text(json(2), "ping", nullptr), R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
}

}
}
