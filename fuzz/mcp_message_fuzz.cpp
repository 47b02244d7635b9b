// One line from an MCP peer: whatever reads as a message is written back
// with the writer of its kind and must read again as the same message; what
// does not read is answered with an error response, which must itself read
// as a response to the same id carrying the same error.
#include "fail.h"
#include "mcp_protocol/message.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace fuzz = quoll::fuzz;
namespace mcp = quoll::mcp_protocol;

static bool same_outcome(const mcp::Response& a, const mcp::Response& b)
{
    if (a.outcome.has_value() != b.outcome.has_value())
        return false;
    return a.outcome ? *a.outcome == *b.outcome : a.outcome.error() == b.outcome.error();
}

static bool same_message(const mcp::Message& a, const mcp::Message& b)
{
    if (a.index() != b.index())
        return false;
    if (const auto* request = std::get_if<mcp::Request>(&a)) {
        const auto& other = std::get<mcp::Request>(b);
        return request->id == other.id && request->method == other.method
            && mcp::params_json(request->params) == mcp::params_json(other.params);
    }
    if (const auto* notification = std::get_if<mcp::Notification>(&a)) {
        const auto& other = std::get<mcp::Notification>(b);
        return notification->method == other.method
            && mcp::params_json(notification->params) == mcp::params_json(other.params);
    }
    const auto& response = std::get<mcp::Response>(a);
    const auto& other = std::get<mcp::Response>(b);
    return response.id == other.id && same_outcome(response, other);
}

static std::string written(const mcp::Message& message)
{
    if (const auto* request = std::get_if<mcp::Request>(&message))
        return mcp::request_text(request->id, request->method, mcp::params_json(request->params));
    if (const auto* notification = std::get_if<mcp::Notification>(&message))
        return mcp::notification_text(notification->method, mcp::params_json(notification->params));
    const auto& response = std::get<mcp::Response>(message);
    if (response.outcome)
        return mcp::result_text(response.id, *response.outcome);
    return mcp::error_text(response.id, response.outcome.error());
}

// The answer to a malformed line is a response that names its id, when the
// line had one, and carries the error unchanged.
static void check_answer(const mcp::Malformed& malformed, std::string_view line)
{
    std::string answer = mcp::error_text(malformed.id, malformed.error);
    auto read = mcp::parse_message(answer);
    if (!malformed.id) {
        // A null id is no id a request can have: the peer reads the answer
        // as malformed too, which is all a null-id answer can be.
        if (read)
            fuzz::fail("an answer without an id reads as a message", answer);
        return;
    }
    if (!read || !std::holds_alternative<mcp::Response>(*read))
        fuzz::fail("the answer to a malformed line does not read as a response", std::string(line) + "\n" + answer);
    const auto& response = std::get<mcp::Response>(*read);
    if (response.id != *malformed.id || response.outcome || response.outcome.error() != malformed.error)
        fuzz::fail("the answer to a malformed line changes on reading", std::string(line) + "\n" + answer);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view line(reinterpret_cast<const char*>(data), size);
    auto first = mcp::parse_message(line);
    if (!first) {
        check_answer(first.error(), line);
        return 0;
    }
    std::string text = written(*first);
    auto second = mcp::parse_message(text);
    if (!second)
        fuzz::fail("a written message does not read back", std::string(line) + "\n" + text + "\n" + second.error().error.message);
    if (!same_message(*first, *second))
        fuzz::fail("a message changes when written and read again", std::string(line) + "\n" + text);
    if (written(*second) != text)
        fuzz::fail("a message is written differently the second time", text);
    return 0;
}
