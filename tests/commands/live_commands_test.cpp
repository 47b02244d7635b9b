/*
 * Opens WebSocket and event stream sessions through the commands against local peer servers and
 * checks the events that reach the front end. A command's answer says whether it was accepted;
 * what happens in the session arrives separately as events, so tests wait on the event sink for a
 * count or for the closing event before they compare. Payloads are often compared as whole
 * strings, which fixes their key order too. Session ids keep the events of different connections
 * apart.
 */
#include "command_fixture.h"

#include "../live/live_peers.h"
#include "waiting_events.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace test = quoll::test;
using nlohmann::json;
using quoll::test::WaitingEvents;

namespace {

// The servers are shared by the tests of this suite, while the app and its recorded events are
// made anew for each test, so ids and payloads do not carry over.
class LiveCommandsTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_ws = new test::WsServer();
        s_sse = new test::SseServer();
    }
    static void TearDownTestSuite()
    {
        delete s_ws;
        delete s_sse;
    }

    // The sink has to be in place before a connect command runs, or the opening event would not be
    // recorded.
    void SetUp() override { m_app.services().events = &m_events; }

    static test::WsServer* s_ws;
    static test::SseServer* s_sse;
    test::CommandFixture m_app;
    WaitingEvents m_events;
};

test::WsServer* LiveCommandsTest::s_ws = nullptr;
test::SseServer* LiveCommandsTest::s_sse = nullptr;

// Supplies the four arguments ws_connect needs, with headers and tls present but empty. Leaving
// tls out is an error, as the TLS test shows.
json ws_arguments(const std::string& id, const std::string& url)
{
    return { { "id", id }, { "url", url }, { "headers", json::array() }, { "tls", json::object() } };
}

}

TEST_F(LiveCommandsTest, WebSocketSessionReachesTheFrontEndInOrder)
{
    json arguments = ws_arguments("ws-1", s_ws->url("ws"));
    arguments["headers"] = json::array({ { { "key", "X-Named" }, { "value", "yes" } } });
    EXPECT_EQ(m_app.value("ws_connect", arguments), json());
    EXPECT_EQ(m_app.value("ws_send", { { "id", "ws-1" }, { "message", "hello" } }), json());
    // The peer answers this text with the two bytes 00 and ff. Binary data travels to the front
    // end as base64, so they appear below as "AP8=" with the binary flag set.
    EXPECT_EQ(m_app.value("ws_send", { { "id", "ws-1" }, { "message", "binary 00ff" } }), json());
    // Closing starts the closing handshake, in which the client library
    // drops messages still on their way; the echoes are awaited first.
    m_events.until_count("ws:event", "ws-1", 3);
    EXPECT_EQ(m_app.value("ws_close", { { "id", "ws-1" } }), json());
    EXPECT_EQ(m_events.until_close("ws:event", "ws-1"),
        (std::vector<std::string> {
            R"({"id":"ws-1","kind":"open"})",
            R"({"id":"ws-1","kind":"message","data":"hello","binary":false})",
            R"({"id":"ws-1","kind":"message","data":"AP8=","binary":true})",
            R"({"id":"ws-1","kind":"close"})",
        }));
    // Once the closing event is out the id is no longer known, so sending gives the same error as
    // for an id that never existed.
    EXPECT_EQ(m_app.error("ws_send", { { "id", "ws-1" }, { "message", "late" } }), "no such connection");
}

TEST_F(LiveCommandsTest, LargeMessageReachesTheFrontEndAsItsJson)
{
    std::string text;
    // Quotes, a backslash, a real newline and tab and a two-byte letter repeat until the text has
    // at least 300,000 bytes, so escaping is tested throughout a large message.
    for (int i = 0; text.size() < 300'000; ++i)
        text += "{\"n\":" + std::to_string(i) + ",\"text\":\"caf\xC3\xA9\\n\"}\n\t";
    ASSERT_EQ(m_app.value("ws_connect", ws_arguments("large", s_ws->url("ws"))), json());
    ASSERT_EQ(m_app.value("ws_send", { { "id", "large" }, { "message", text } }), json());
    m_events.until_count("ws:event", "large", 2);
    m_app.value("ws_close", { { "id", "large" } });
    auto payloads = m_events.until_close("ws:event", "large");
    ASSERT_EQ(payloads.size(), 3u);
    // The ordered type keeps the keys as listed here. Plain json would sort them and put "binary"
    // first, and the text would not match.
    nlohmann::ordered_json expected = { { "id", "large" }, { "kind", "message" }, { "data", text }, { "binary", false } };
    EXPECT_EQ(payloads[1], expected.dump());
}

TEST_F(LiveCommandsTest, ManyEventsAtOnceKeepTheirOrder)
{
    constexpr int COUNT = 2000;
    ASSERT_EQ(m_app.value("ws_connect", ws_arguments("burst", s_ws->url("ws"))), json());
    ASSERT_EQ(m_app.value("ws_send", { { "id", "burst" }, { "message", "burst " + std::to_string(COUNT) + " 100" } }),
        json());
    // The end is asked for by a message to the peer and not by ws_close, since closing from this
    // side could drop part of the burst still on its way.
    ASSERT_EQ(m_app.value("ws_send", { { "id", "burst" }, { "message", "close" } }), json());
    auto payloads = m_events.until_close("ws:event", "burst");
    // The two extra events are the opening and the closing. This is fatal on failure because the
    // loop indexes into the list.
    ASSERT_EQ(payloads.size(), COUNT + 2u);
    for (int i = 0; i < COUNT; ++i) {
        // Index i + 1 skips the opening event. The colon in the expected start keeps number 1 from
        // matching data that begins with 10.
        std::string data = json::parse(payloads[i + 1]).value("data", "");
        ASSERT_TRUE(data.starts_with(std::to_string(i) + ":")) << "event " << i << " was " << data;
    }
}

TEST_F(LiveCommandsTest, FailedOpeningAnswersTheTextAndEmitsNothing)
{
    std::string refused = "ws://127.0.0.1:" + std::to_string(test::free_port()) + "/";
    // The reason for the failed connection follows this prefix and is left out of the comparison.
    EXPECT_TRUE(m_app.error("ws_connect", ws_arguments("refused", refused)).starts_with("websocket error: "));
    json spec = { { "method", "GET" }, { "url", s_sse->url("/status/404") } };
    EXPECT_EQ(m_app.error("sse_connect", { { "id", "missing" }, { "spec", spec } }), "server returned HTTP 404");

    // A session opened and ended afterwards on the same forwarding path shows
    // that by then nothing of the failed ones came through.
    ASSERT_EQ(m_app.value("ws_connect", ws_arguments("after", s_ws->url("ws"))), json());
    m_app.value("ws_close", { { "id", "after" } });
    m_events.until_close("ws:event", "after");
    EXPECT_TRUE(m_events.payloads("ws:event", "refused").empty());
    EXPECT_TRUE(m_events.payloads("sse:event", "missing").empty());
}

TEST_F(LiveCommandsTest, TlsArgumentIsReadAsAnObjectOrByPosition)
{
    json arguments = ws_arguments("tls", s_ws->url("ws"));
    // Fields by position: the first is the CA file.
    arguments["tls"] = json::array({ "/nonexistent/ca.pem" });
    EXPECT_TRUE(m_app.error("ws_connect", arguments).starts_with("failed to read file '/nonexistent/ca.pem'"));
    // A number is neither an object nor a list of fields, so it fails as an invalid argument
    // before any connection is tried.
    arguments["tls"] = 5;
    EXPECT_TRUE(m_app.error("ws_connect", arguments).starts_with("invalid args `tls` for command `ws_connect`: "));
    arguments.erase("tls");
    EXPECT_EQ(m_app.error("ws_connect", arguments),
        "invalid args `tls` for command `ws_connect`: command ws_connect missing required key tls");
}

TEST_F(LiveCommandsTest, UnknownIdsAreNoSuchConnectionOrNothing)
{
    // Sending to an unknown id is an error, but closing one is accepted silently, so a caller may
    // close a session that has already ended.
    EXPECT_EQ(m_app.error("ws_send", { { "id", "nobody" }, { "message", "x" } }), "no such connection");
    EXPECT_EQ(m_app.value("ws_close", { { "id", "nobody" } }), json());
    EXPECT_EQ(m_app.value("sse_close", { { "id", "nobody" } }), json());
}

TEST_F(LiveCommandsTest, SseStreamReachesTheFrontEndUntilClosed)
{
    // With a count of 3 the stream ends by itself after messages 0 to 2, and the closing event
    // comes without sse_close being called.
    json spec = { { "method", "POST" }, { "url", s_sse->url("/events?count=3&gap=5") } };
    EXPECT_EQ(m_app.value("sse_connect", { { "id", "sse-1" }, { "spec", spec } }), json());
    EXPECT_EQ(m_events.until_close("sse:event", "sse-1"),
        (std::vector<std::string> {
            R"({"id":"sse-1","kind":"open"})",
            R"({"id":"sse-1","kind":"message","data":"0"})",
            R"({"id":"sse-1","kind":"message","data":"1"})",
            R"({"id":"sse-1","kind":"message","data":"2"})",
            R"({"id":"sse-1","kind":"close"})",
        }));

    // Without a count the stream does not end by itself, so here the closing event has to result
    // from sse_close.
    json endless = { { "method", "GET" }, { "url", s_sse->url("/events?gap=5") } };
    EXPECT_EQ(m_app.value("sse_connect", { { "id", "sse-2" }, { "spec", endless } }), json());
    EXPECT_EQ(m_app.value("sse_close", { { "id", "sse-2" } }), json());
    auto payloads = m_events.until_close("sse:event", "sse-2");
    // How many messages arrive before the close depends on timing, so the check is only that
    // closing is not reported as an error.
    for (const auto& payload : payloads)
        EXPECT_NE(json::parse(payload).value("kind", ""), "error");
}

TEST(LiveCommands, FailedEmitLosesThatEventAndNothingElse)
{
    test::WsServer server;
    test::CommandFixture app;
    // The argument makes the first emit fail. That is the opening event, which is therefore
    // missing from the expected list, while the message and the close still arrive.
    WaitingEvents events(1);
    app.services().events = &events;
    ASSERT_TRUE(app.call("ws_connect", ws_arguments("lossy", server.url("ws"))).ok);
    ASSERT_TRUE(app.call("ws_send", { { "id", "lossy" }, { "message", "kept" } }).ok);
    // One event is enough here, as the opening was lost and the echo is the first recorded.
    // Waiting for it keeps the close from overtaking it.
    events.until_count("ws:event", "lossy", 1);
    ASSERT_TRUE(app.call("ws_close", { { "id", "lossy" } }).ok);
    EXPECT_EQ(events.until_close("ws:event", "lossy"),
        (std::vector<std::string> {
            R"({"id":"lossy","kind":"message","data":"kept","binary":false})",
            R"({"id":"lossy","kind":"close"})",
        }));
}
