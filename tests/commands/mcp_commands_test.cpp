/*
 * Drives the MCP command rows end to end against a Node fixture server: enabling a command,
 * connecting, calling tools, cancelling and disconnecting. Each command answers at once through
 * the fixture, while the results of a tool call arrive later as "mcp:event" payloads that the
 * recording sink collects under the call's id. The order matters: the command has to be enabled
 * before a connect succeeds, and a session has to exist before a tool call is accepted. The
 * failure test covers calls that are refused with a text and leave no event.
 */
#include "command_fixture.h"

#include "waiting_events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace test = quoll::test;
using nlohmann::json;

namespace {

const std::string PEERS = QUOLL_SOURCE_DIR "/tests/peers/node_modules/@modelcontextprotocol";

// The MCP rows as the window calls them: the stdio fixture server, whose
// "notify" tool sends progress and a log message before it answers.
class McpCommandsTest : public testing::Test {
protected:
    // The sink has to be in place before a tool call, because call results come back through it
    // and not in the command's answer.
    void SetUp() override { m_app.services().events = &m_events; }
    // Disconnects while the sink still exists: members are destroyed in reverse order, so m_events
    // goes before m_app. The answer is ignored because a test may have closed the session already,
    // or never opened it.
    void TearDown() override { (void)m_app.call("mcp_disconnect", { { "sessionId", "s" } }); }

    json stdio() const
    {
        return { { "transport", "stdio" }, { "command", "/usr/bin/node" },
            { "args", { QUOLL_SOURCE_DIR "/tests/mcp/peers/fixture_server.mjs", PEERS + "/sdk", "pages",
                          (m_log.path() / "log").string() } } };
    }

    test::TempFolder m_log { "quoll-mcp-commands" };
    test::CommandFixture m_app;
    test::WaitingEvents m_events;
};

}

TEST_F(McpCommandsTest, ConnectOnceEnabledThenCallAndCancelThroughTheTable)
{
    // The refusal comes before the session exists, so the same session id can be used for the real
    // connect below.
    EXPECT_EQ(m_app.error("mcp_connect", { { "sessionId", "s" }, { "transport", stdio() } }),
        "this MCP command hasn't been enabled \u2014 review and enable it first");
    // The string returned here is what has to be handed back to enable the command; the test
    // passes it on unchanged.
    json content = m_app.value("untrusted_mcp_command", { { "transport", stdio() } });
    ASSERT_TRUE(content.is_string());
    EXPECT_EQ(m_app.value("trust_mcp_command", { { "content", content } }), json());

    json schema = m_app.value("mcp_connect", { { "sessionId", "s" }, { "transport", stdio() } });
    EXPECT_EQ(schema["sessionId"], "s");
    EXPECT_EQ(schema["tools"].size(), 7u);
    EXPECT_EQ(schema["resources"], json::array());

    EXPECT_EQ(m_app.value("mcp_call_tool", { { "id", "c1" }, { "sessionId", "s" }, { "tool", "notify" }, { "arguments", R"({"k":1})" } }),
        json());
    // The call itself answered null, so the test waits for the closing event before it counts:
    // progress, log, message, end.
    auto events = m_events.until_last("mcp:event", "c1", { "end", "error" });
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], R"({"id":"c1","kind":"progress","data":{"message":null,"progress":3.0,"total":null}})");
    EXPECT_EQ(events[1], R"({"id":"c1","kind":"log","data":{"data":{"a":[2],"b":1},"level":"warning","logger":null}})");
    // The tool echoes its arguments as text, so {"k":1} comes back as an escaped string inside the
    // content.
    EXPECT_EQ(events[2], R"({"id":"c1","kind":"message","data":{"content":[{"text":"{\"k\":1}","type":"text"}]}})");
    EXPECT_EQ(events[3], R"({"id":"c1","kind":"end"})");

    EXPECT_EQ(m_app.value("mcp_call_tool", { { "id", "c2" }, { "sessionId", "s" }, { "tool", "hang" }, { "arguments", "" } }),
        json());
    // Nothing has been emitted for c2 yet, so the single "end" below is the result of the cancel.
    // A cancelled call closes with "end", not "error".
    ASSERT_TRUE(m_events.payloads("mcp:event", "c2").empty());
    EXPECT_EQ(m_app.value("mcp_cancel", { { "id", "c2" } }), json());
    EXPECT_EQ(m_events.until_last("mcp:event", "c2", { "end", "error" }), (std::vector<std::string> { R"({"id":"c2","kind":"end"})" }));
    EXPECT_EQ(m_app.value("mcp_cancel", { { "id", "never-started" } }), json());

    EXPECT_EQ(m_app.value("mcp_disconnect", { { "sessionId", "s" } }), json());
    // Disconnecting twice is accepted, which TearDown relies on.
    EXPECT_EQ(m_app.value("mcp_disconnect", { { "sessionId", "s" } }), json());
}

TEST_F(McpCommandsTest, FailuresAnswerWithTheirTextAndEmitNothing)
{
    // The line break in the value makes the header unparsable.
    json bad_header = { { "transport", "http" }, { "url", "http://127.0.0.1:9/mcp" },
        { "headers", { { { "key", "X-Bad" }, { "value", "a\nb" } } } } };
    // A client key without its certificate is refused.
    json bad_tls = { { "transport", "http" }, { "url", "https://127.0.0.1:9/mcp" },
        { "tls", { { "clientKeyPath", "/nowhere.key" } } } };
    struct Case {
        std::string name;
        std::string command;
        json arguments;
        std::string error;
    };
    // The "arguments" row also names an unknown session yet expects the JSON error, so the
    // arguments are checked before the session is looked up.
    std::vector<Case> cases {
        { "header", "mcp_connect", { { "sessionId", "h" }, { "transport", bad_header } },
            "invalid header: X-Bad: failed to parse header value" },
        { "tls", "mcp_connect", { { "sessionId", "h" }, { "transport", bad_tls } },
            "TLS error: mTLS requires both a client certificate and a private key" },
        { "arguments", "mcp_call_tool", { { "id", "x" }, { "sessionId", "none" }, { "tool", "t" }, { "arguments", "[1]" } },
            "invalid arguments JSON: arguments must be a JSON object" },
        { "session", "mcp_call_tool", { { "id", "x" }, { "sessionId", "none" }, { "tool", "t" }, { "arguments", "{}" } },
            "unknown session id (connect first)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_app.error(c.command, c.arguments), c.error);
    }
    EXPECT_TRUE(m_events.payloads("mcp:event", "x").empty());
}
