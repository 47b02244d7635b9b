/*
 * Tests WebSocket connections against local peers, over ws and wss. A test makes an event queue,
 * hands its sender to `connect`, and from then on uses the connection's id to `send` and `close`,
 * while what happens comes back as events on the receiver. The scripted server echoes text but
 * obeys a few command words, such as "headers", "close" and "break", so a test picks the peer's
 * behaviour by what it sends. The parameterized tests share one server per scheme; tests of
 * hanging or unanswered peers bring their own, and a second fixture covers certificate checks.
 */
#include "live/websocket.h"

#include "codec/codec.h"
#include "live/websocket_internal.h"
#include "live_peers.h"
#include "util/base64.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace websocket = quoll::websocket;
namespace event_queue = quoll::event_queue;
namespace test = quoll::test;
using quoll::live::EventKind;
using quoll::model::KeyValue;
using quoll::model::KeyValues;
using quoll::model::TlsConfig;
using websocket::WsEvent;

namespace {

using WsEvents = event_queue::Receiver<WsEvent>;

// A connection opened under `id`, with the receiving end of its events.
struct Session {
    std::string id;
    WsEvents events;
};

// Every behaviour of an open connection holds over ws and wss alike; the
// secure connection reads and writes through a layer of its own.
enum class Scheme {
    Plain,
    Secure,
};

// The servers are static because GoogleTest builds a new fixture object for every test. The ws and
// wss runs of a test use the same id in one process, so a run ends its connection and drains the
// events before it returns.
class WebSocketTest : public testing::TestWithParam<Scheme> {
protected:
    static void SetUpTestSuite()
    {
        s_pki = new test::Pki(test::make_pki());
        s_plain = new test::WsServer();
        s_secure = new test::WsServer(s_pki);
    }
    static void TearDownTestSuite()
    {
        // The servers go before the key material that the secure one was built from, and
        // `s_pki->dir` is read before `s_pki` is deleted. The error code keeps a directory that
        // can't be removed from failing the suite.
        delete s_secure;
        delete s_plain;
        std::error_code ignored;
        std::filesystem::remove_all(s_pki->dir, ignored);
        delete s_pki;
    }

    test::WsServer& server() const { return GetParam() == Scheme::Secure ? *s_secure : *s_plain; }

    // Connects over the current scheme and takes the Open event, so a test's later reads start
    // with its own traffic. A failed connect throws, because GoogleTest's ASSERT macros need a
    // function that returns void; the framework reports the exception as a test failure.
    Session open(const std::string& id, const KeyValues& headers = {}) const
    {
        auto [sender, receiver] = event_queue::make<WsEvent>();
        bool secure = GetParam() == Scheme::Secure;
        TlsConfig tls;
        if (secure)
            tls.ca_cert_path = s_pki->path("ca.pem").string();
        auto opened = websocket::connect(id, server().url(secure ? "wss" : "ws"), headers, tls, std::move(sender));
        if (!opened)
            throw std::runtime_error(opened.error().message());
        Session session { id, std::move(receiver) };
        WsEvent first = test::expect_event(session.events);
        EXPECT_EQ(first, (WsEvent { .id = id, .kind = EventKind::Open }));
        return session;
    }

    // Takes the next event as the answer, which holds only while nothing else is queued: an event
    // left unread would be returned in place of the reply.
    static WsEvent round_trip(Session& session, const std::string& message)
    {
        auto sent = websocket::send(session.id, message);
        EXPECT_TRUE(sent.has_value());
        return test::expect_event(session.events);
    }

    static test::Pki* s_pki;
    static test::WsServer* s_plain;
    static test::WsServer* s_secure;
};

test::Pki* WebSocketTest::s_pki = nullptr;
test::WsServer* WebSocketTest::s_plain = nullptr;
test::WsServer* WebSocketTest::s_secure = nullptr;

// The expected Message event. `binary` is set even when it is false, since a text message reports
// false while Close and Error leave the field absent.
WsEvent message(const std::string& id, std::string data, bool binary)
{
    return { .id = id, .kind = EventKind::Message, .data = std::move(data), .binary = binary };
}

}

TEST_P(WebSocketTest, HandshakeCarriesTheUsableHeadersAndNoUserAgent)
{
    // The third member tells whether an entry is enabled. A line feed would end the header line
    // early, so "X-Broken" is dropped, while a tab is legal inside a value and stays. For the
    // nameless, spaced and non-ASCII entries the test relies on the handshake still succeeding.
    KeyValues headers {
        { "X-Custom", "one", true },
        { "X-Disabled", "no", false },
        { "", "nameless", true },
        { "X-Broken", "line\nfeed", true },
        { "X-Bad Name", "space in the name", true },
        { "X-Tab", "a\tb", true },
        { "x-dup", "first", true },
        { "X-Dup", "second", true },
        { "X-High", "caf\xC3\xA9", true },
    };
    Session session = open("headers", headers);
    WsEvent answer = round_trip(session, "headers");
    ASSERT_EQ(answer.kind, EventKind::Message);
    auto seen = nlohmann::json::parse(*answer.data);

    // A missing header gives the default "", so it fails the comparison instead of throwing.
    EXPECT_EQ(seen.value("x-custom", ""), "one");
    EXPECT_EQ(seen.value("x-tab", ""), "a\tb");
    // The later of two names that differ only in case, sent once.
    EXPECT_EQ(seen.value("x-dup", ""), "second");
    EXPECT_FALSE(seen.contains("x-disabled"));
    EXPECT_FALSE(seen.contains("x-broken"));
    EXPECT_FALSE(seen.contains("user-agent"));
    EXPECT_EQ(seen.value("host", ""), "127.0.0.1:" + std::to_string(server().peer->port()));
    // `close` starts the ending and the drain waits for it, which leaves the id free for the run
    // over the other scheme.
    websocket::close(session.id);
    test::drain_until_closed(session.events);
}

TEST_P(WebSocketTest, UserHeaderReplacesAHandshakeHeader)
{
    Session session = open("replace", { { "Sec-WebSocket-Protocol", "chat", true }, { "Origin", "quoll://app", true } });
    auto seen = nlohmann::json::parse(*round_trip(session, "headers").data);
    EXPECT_EQ(seen.value("sec-websocket-protocol", ""), "chat");
    EXPECT_EQ(seen.value("origin", ""), "quoll://app");
    websocket::close(session.id);
    test::drain_until_closed(session.events);
}

// An empty message is still a message: its `data` is "" and not absent. The third text holds a
// two-byte and a four-byte UTF-8 sequence, which must pass byte for byte.
TEST_P(WebSocketTest, TextAndBinaryMessagesComeBackAsSent)
{
    Session session = open("echo");
    EXPECT_EQ(round_trip(session, "hello"), message("echo", "hello", false));
    EXPECT_EQ(round_trip(session, ""), message("echo", "", false));
    EXPECT_EQ(round_trip(session, "caf\xC3\xA9 \xF0\x9F\x98\x80"), message("echo", "caf\xC3\xA9 \xF0\x9F\x98\x80", false));
    websocket::close(session.id);
    test::drain_until_closed(session.events);
}

// The server sends the bytes given as hex digits. The bits of fb ef ff form the groups 62, 62, 63,
// 63, which give "++//"; the byte 00 left over gives "AA" and two padding characters.
TEST_P(WebSocketTest, BinaryMessageArrivesAsPaddedStandardBase64)
{
    Session session = open("binary");
    // Bytes that need "+" and "/" of the standard alphabet, a NUL, and a
    // length that needs padding.
    EXPECT_EQ(round_trip(session, "binary fbefff00"), message("binary", "++//AA==", true));
    EXPECT_EQ(round_trip(session, "binary "), message("binary", "", true));
    websocket::close(session.id);
    test::drain_until_closed(session.events);
}

// Messages this large may reach the reader in pieces, which have to be joined into one event. The
// short message at the end shows that nothing of the large ones was left behind.
TEST_P(WebSocketTest, LargeMessagesComeBackWholeAndTheNextOneAfterThem)
{
    Session session = open("large");
    std::string text;
    for (int i = 0; text.size() < 300'000; ++i)
        text += "{\"n\":" + std::to_string(i) + ",\"text\":\"caf\xC3\xA9\\n\"}\n";
    EXPECT_EQ(round_trip(session, text), message("large", text, false));

    std::string bytes;
    std::string hex;
    // As 7 is odd, i * 7 modulo 256 passes through all 256 byte values before it repeats. For i =
    // 37 the product 259 leaves 3, so the byte is 0x03 and the digits are "03". Request and
    // expected answer thus grow from the same values.
    for (int i = 0; bytes.size() < 100'000; ++i) {
        bytes += static_cast<char>(i * 7 & 0xFF);
        static constexpr char DIGITS[] = "0123456789abcdef";
        hex += DIGITS[(i * 7 & 0xFF) >> 4];
        hex += DIGITS[i * 7 & 0xF];
    }
    EXPECT_EQ(round_trip(session, "binary " + hex), message("large", quoll::base64::encode(bytes), true));
    EXPECT_EQ(round_trip(session, "after"), message("large", "after", false));
    websocket::close(session.id);
    test::drain_until_closed(session.events);
}

TEST_P(WebSocketTest, PeerCloseFrameEndsWithCloseAlone)
{
    Session session = open("peer-close");
    ASSERT_TRUE(websocket::send(session.id, "close").has_value());
    // Status 4001 and reason "bye" are not reported, and no error either.
    EXPECT_EQ(test::drain_until_closed(session.events), (std::vector<WsEvent> { { "peer-close", EventKind::Close } }));
    EXPECT_EQ(websocket::send(session.id, "late").error().message(), "no such connection");
}

TEST_P(WebSocketTest, BrokenConnectionGivesOneErrorThenClose)
{
    Session session = open("broken");
    ASSERT_TRUE(websocket::send(session.id, "break").has_value());
    auto rest = test::drain_until_closed(session.events);
    // Fatal, since both elements are indexed below. The wording of the error is left open, so the
    // test asks only that there is some.
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].kind, EventKind::Error);
    EXPECT_FALSE(rest[0].data.value_or("").empty());
    EXPECT_FALSE(rest[0].binary.has_value());
    EXPECT_EQ(rest[1], (WsEvent { "broken", EventKind::Close }));
}

TEST(WebSocket, UnknownIdIsNoSuchConnectionForSendAndNothingForClose)
{
    auto sent = websocket::send("never-connected", "x");
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().message(), "no such connection");
    websocket::close("never-connected");
}

// Uses a server of its own, because a "close 1005" line in the log of a shared one could come from
// another test.
TEST(WebSocket, CloseSendsAFrameWithoutStatusAndEndsWithClose)
{
    test::WsServer server;
    auto [sender, events] = event_queue::make<WsEvent>();
    ASSERT_TRUE(websocket::connect("closing", server.url("ws"), {}, {}, std::move(sender)).has_value());
    websocket::close("closing");
    EXPECT_EQ(test::drain_until_closed(events),
        (std::vector<WsEvent> { { "closing", EventKind::Open }, { "closing", EventKind::Close } }));
    // RFC 6455 §7.1.5: 1005 is what the peer reports for a close frame
    // that carried no status code.
    EXPECT_TRUE(server.await_log_line("close 1005"));
    EXPECT_EQ(websocket::send("closing", "late").error().message(), "no such connection");
}

TEST(WebSocket, RefusedConnectionFailsAndEmitsNothing)
{
    // With no listener on the port, the TCP connect is refused. The failure shows in the return
    // value alone, and the queue ends without an event.
    int port = test::free_port();
    auto [sender, events] = event_queue::make<WsEvent>();
    auto opened = websocket::connect("refused", "ws://127.0.0.1:" + std::to_string(port) + "/", {}, {},
        std::move(sender));
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().message().starts_with("websocket error: ")) << opened.error().message();
    EXPECT_TRUE(test::drain_until_closed(events).empty());
    EXPECT_EQ(websocket::send("refused", "x").error().message(), "no such connection");
}

// The connection is listed from before its TCP connect, so closing its id
// ends an opening whose peer never answers the upgrade; nothing is queued
// and nothing stays listed.
TEST(WebSocket, ClosingTheIdEndsAConnectThatHangs)
{
    test::SilentPeer peer("no-answer");
    auto [sender, events] = event_queue::make<WsEvent>();
    // `connect` blocks until the opening is over, so it runs on another thread. The lambda is
    // `mutable` because a captured sender would otherwise be const and could not be moved on.
    auto connecting = std::async(std::launch::async, [&, sender = std::move(sender)]() mutable {
        return websocket::connect("hanging", peer.url("ws"), {}, {}, std::move(sender));
    });
    // Makes sure that `close` meets a connect already in its handshake and not one that has yet to
    // begin.
    ASSERT_TRUE(peer.await_request());
    // Being listed is enough to be closed but not to be sent on: during the opening a send is
    // refused as for an unknown id.
    EXPECT_EQ(websocket::send("hanging", "x").error().message(), "no such connection");
    websocket::close("hanging");
    auto opened = connecting.get();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "websocket error: the connection was closed while it opened");
    EXPECT_TRUE(test::drain_until_closed(events).empty());
}

// A peer that never answers the close frame: sends stop at once, and the
// connection still ends with "close", torn down by our side.
TEST(WebSocket, CloseEndsTheConnectionWhenThePeerNeverAnswersIt)
{
    test::SilentPeer peer("no-close-answer");
    auto [sender, events] = event_queue::make<WsEvent>();
    ASSERT_TRUE(websocket::connect("unanswered", peer.url("ws"), {}, {}, std::move(sender)));
    EXPECT_EQ(test::expect_event(events), (WsEvent { .id = "unanswered", .kind = EventKind::Open }));
    websocket::close("unanswered");
    // Asked before the Close event is read, so the refusal doesn't depend on the test having seen
    // the connection end.
    EXPECT_EQ(websocket::send("unanswered", "x").error().message(), "no such connection");
    EXPECT_EQ(test::drain_until_closed(events), (std::vector<WsEvent> { { .id = "unanswered", .kind = EventKind::Close } }));
    EXPECT_EQ(websocket::send("unanswered", "x").error().message(), "no such connection");
}

TEST(WebSocket, UrlsThatMakeNoHandshakeRequest)
{
    struct Case {
        const char* name;
        const char* url;
    };
    // The first has no scheme, the second is a well-formed URL with the wrong one, and in the
    // third 99999 is above 65535, the highest port. Their prefix sets them apart from the
    // "websocket error: " of a connection that was tried and failed.
    const Case cases[] = {
        { "not a URL", "no scheme here" },
        { "http scheme", "http://127.0.0.1:1/" },
        { "bad port", "ws://127.0.0.1:99999/" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [sender, events] = event_queue::make<WsEvent>();
        auto opened = websocket::connect("invalid", c.url, {}, {}, std::move(sender));
        ASSERT_FALSE(opened.has_value());
        EXPECT_TRUE(opened.error().message().starts_with("invalid request: ")) << opened.error().message();
        EXPECT_TRUE(test::drain_until_closed(events).empty());
    }
}

// Scheme and host are case-insensitive and come out in lower case. The space in the path becomes
// %20 and the query stays, while the fragment is dropped because it is not part of a request.
TEST(WebSocket, HandshakeTargetFromTheUrl)
{
    auto target = websocket::handshake_target("WSS://Example.COM:8443/a b/?q=1#frag");
    ASSERT_TRUE(target.has_value());
    EXPECT_TRUE(target->secure);
    EXPECT_EQ(target->connect_host, "example.com");
    EXPECT_EQ(target->port, "8443");
    EXPECT_EQ(target->host_header, "example.com:8443");
    EXPECT_EQ(target->resource, "/a%20b/?q=1");

    // The brackets are URL syntax: connecting needs the bare address, but the Host header keeps
    // them. Port 80 is the default for ws, so the header leaves it out, and an empty path becomes
    // "/".
    auto v6 = websocket::handshake_target("ws://[::1]");
    ASSERT_TRUE(v6.has_value());
    EXPECT_EQ(v6->connect_host, "::1");
    EXPECT_EQ(v6->port, "80");
    EXPECT_EQ(v6->host_header, "[::1]");
    EXPECT_EQ(v6->resource, "/");
}

// A newer connection under the same id keeps its entry when the older one
// ends: the older reader removes only its own.
TEST_P(WebSocketTest, OlderConnectionUnderAReusedIdLeavesTheNewerOneListed)
{
    // The X-Name header lets the server tell the two connections apart, which is how "kill older"
    // finds its target.
    Session older = open("shared", { { "X-Name", "older", true } });
    Session newer = open("shared", { { "X-Name", "newer", true } });
    ASSERT_TRUE(websocket::send("shared", "kill older").has_value());

    // The older queue is read to its end first, so that connection is over before the newer one is
    // tried. Only the last event is compared, as an Error may come before it.
    auto older_rest = test::drain_until_closed(older.events);
    ASSERT_FALSE(older_rest.empty());
    EXPECT_EQ(older_rest.back(), (WsEvent { "shared", EventKind::Close }));

    EXPECT_EQ(round_trip(newer, "still here"), message("shared", "still here", false));
    websocket::close("shared");
    EXPECT_EQ(test::drain_until_closed(newer.events), (std::vector<WsEvent> { { "shared", EventKind::Close } }));
}

// An unset member is left out, while an empty string or a false counts as a value and is written.
// A reader can so tell an empty message from an event without data.
TEST(WebSocketEvent, CompactJsonLeavesOutWhatIsAbsent)
{
    EXPECT_EQ(quoll::codec::to_json_compact(WsEvent { "a", EventKind::Open }), R"({"id":"a","kind":"open"})");
    EXPECT_EQ(quoll::codec::to_json_compact(message("a", "", false)),
        R"({"id":"a","kind":"message","data":"","binary":false})");
    EXPECT_EQ(quoll::codec::to_json_compact(WsEvent { .id = "a", .kind = EventKind::Error, .data = "lost" }),
        R"({"id":"a","kind":"error","data":"lost"})");
}

INSTANTIATE_TEST_SUITE_P(Schemes, WebSocketTest, testing::Values(Scheme::Plain, Scheme::Secure),
    [](const testing::TestParamInfo<Scheme>& info) { return info.param == Scheme::Secure ? "wss" : "ws"; });

class SecureWebSocketTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_pki = new test::Pki(test::make_pki());
        s_server = new test::WsServer(s_pki);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        std::error_code ignored;
        std::filesystem::remove_all(s_pki->dir, ignored);
        delete s_pki;
    }

    // Runs one short session and appends its events to `history`: Open, the echo and Close after a
    // successful connect, nothing after a failed one. The vector isn't cleared here, so a caller
    // that reuses it for another comparison has to do that.
    static std::expected<void, websocket::WsError> open_with(const std::string& id, const std::string& url,
        const TlsConfig& tls, std::vector<WsEvent>& history)
    {
        auto [sender, events] = event_queue::make<WsEvent>();
        auto opened = websocket::connect(id, url, {}, tls, std::move(sender));
        if (opened) {
            (void)websocket::send(id, "wss works");
            // Open and the echo are both taken before the close, which could otherwise end the
            // connection before the echo arrives.
            history.push_back(test::expect_event(events));
            history.push_back(test::expect_event(events));
            websocket::close(id);
        }
        auto rest = test::drain_until_closed(events);
        history.insert(history.end(), rest.begin(), rest.end());
        return opened;
    }

    static test::Pki* s_pki;
    static test::WsServer* s_server;
};

test::Pki* SecureWebSocketTest::s_pki = nullptr;
test::WsServer* SecureWebSocketTest::s_server = nullptr;

TEST_F(SecureWebSocketTest, TrustsTheGivenCaAndChecksTheName)
{
    TlsConfig with_ca { .ca_cert_path = s_pki->path("ca.pem").string() };
    std::vector<WsEvent> history;
    auto opened = open_with("wss-ca", s_server->url("wss"), with_ca, history);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    EXPECT_EQ(history,
        (std::vector<WsEvent> { { "wss-ca", EventKind::Open }, message("wss-ca", "wss works", false),
            { "wss-ca", EventKind::Close } }));

    // A certificate from the same CA for a name that is not 127.0.0.1.
    history.clear();
    test::WsServer other(s_pki, "other");
    auto wrong_name = open_with("wss-name", other.url("wss"), with_ca, history);
    ASSERT_FALSE(wrong_name.has_value());
    EXPECT_TRUE(wrong_name.error().message().starts_with("websocket error: ")) << wrong_name.error().message();
    EXPECT_TRUE(history.empty());
}

TEST_F(SecureWebSocketTest, WithoutTheCaTheServerIsRefusedUnlessVerificationIsOff)
{
    std::vector<WsEvent> history;
    auto untrusted = open_with("wss-untrusted", s_server->url("wss"), {}, history);
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_TRUE(untrusted.error().message().starts_with("websocket error: ")) << untrusted.error().message();
    EXPECT_TRUE(history.empty());

    // The same server with only the check switched off. `history` is still empty after the
    // refusal, so three events are Open, the echo and Close.
    auto insecure = open_with("wss-insecure", s_server->url("wss"), { .insecure_skip_verify = true }, history);
    ASSERT_TRUE(insecure.has_value()) << insecure.error().message();
    EXPECT_EQ(history.size(), 3u);
}

// A CA file that holds no certificate (a key file given by mistake) is
// refused before anything connects, naming the file.
TEST_F(SecureWebSocketTest, ACaFileWithoutACertificateIsRefusedUpFront)
{
    std::vector<WsEvent> history;
    auto refused = open_with("wss-key-as-ca", s_server->url("wss"), { .ca_cert_path = s_pki->path("server.key").string() }, history);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
        "TLS configuration error: " + s_pki->path("server.key").string() + ": the CA file holds no PEM certificate");
    EXPECT_TRUE(history.empty());
}

TEST_F(SecureWebSocketTest, UnreadableCaFileFailsWithTheEngineText)
{
    std::vector<WsEvent> history;
    auto failed = open_with("wss-missing-ca", s_server->url("wss"), { .ca_cert_path = "/nonexistent/ca.pem" }, history);
    ASSERT_FALSE(failed.has_value());
    // The file error comes through without the "websocket error: " or "TLS configuration error: "
    // prefix. It is matched only up to the path, leaving the reason that follows open.
    EXPECT_TRUE(failed.error().message().starts_with("failed to read file '/nonexistent/ca.pem'"))
        << failed.error().message();
    EXPECT_TRUE(history.empty());
}
