#include "live/sse.h"

#include "live_peers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <string>
#include <vector>

namespace sse = quoll::sse;
namespace event_queue = quoll::event_queue;
namespace test = quoll::test;
namespace model = quoll::model;
using quoll::live::EventKind;
using sse::SseEvent;

namespace {

using Events = event_queue::Receiver<SseEvent>;

class SseTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new test::SseServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    static model::HttpRequestSpec spec_for(const std::string& path)
    {
        model::HttpRequestSpec spec;
        spec.method = "GET";
        spec.url = s_server->url(path);
        return spec;
    }

    // Opens `spec` under `id`; the error, or the stream's events so far.
    static std::expected<Events, sse::SseError> open(const std::string& id, model::HttpRequestSpec spec)
    {
        auto [sender, receiver] = event_queue::make<SseEvent>();
        auto opened = sse::connect(id, std::move(spec), std::move(sender));
        if (!opened)
            return std::unexpected(opened.error());
        return std::move(receiver);
    }

    // Every event of a stream that ends by itself.
    static std::vector<SseEvent> history(const std::string& id, model::HttpRequestSpec spec)
    {
        auto events = open(id, std::move(spec));
        if (!events) {
            ADD_FAILURE() << events.error().message();
            return {};
        }
        return test::drain_until_closed(*events);
    }

    static test::SseServer* s_server;
};

test::SseServer* SseTest::s_server = nullptr;

SseEvent event_of(const std::string& id, EventKind kind, std::optional<std::string> data = std::nullopt)
{
    SseEvent event = sse::msg(id, kind);
    if (kind == EventKind::Message)
        event.data = data.value_or("");
    else
        event.data = std::move(data);
    return event;
}

// The request as the peer saw it, from the one event of /echo.
nlohmann::json echoed(const std::vector<SseEvent>& events)
{
    if (events.size() != 3 || events[1].kind != EventKind::Message)
        return {};
    return nlohmann::json::parse(*events[1].data);
}

// Header values the peer received under `name` (any case), in order.
std::vector<std::string> received(const nlohmann::json& request, const std::string& name)
{
    std::vector<std::string> values;
    const auto& raw = request.at("headers");
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        std::string key = raw[i];
        std::transform(key.begin(), key.end(), key.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
        if (key == name)
            values.push_back(raw[i + 1]);
    }
    return values;
}

}

TEST_F(SseTest, PostWithABodyGoesOutAsAGetThatAcceptsEventStreams)
{
    model::HttpRequestSpec spec = spec_for("/echo");
    spec.method = "POST";
    spec.body = model::RawBody { .content = "ignored", .content_type = "text/plain" };
    spec.headers = {
        { "Accept", "application/json", true },
        { "X-Off", "no", false },
        { "", "nameless", true },
        { "X-On", "yes", true },
    };
    auto events = history("echo", spec);
    auto request = echoed(events);
    ASSERT_FALSE(request.is_null());
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["body"], "");
    // The fixed Accept first, the user's own beside it.
    EXPECT_EQ(received(request, "accept"), (std::vector<std::string> { "text/event-stream", "application/json" }));
    EXPECT_EQ(received(request, "x-on"), (std::vector<std::string> { "yes" }));
    EXPECT_TRUE(received(request, "x-off").empty());
    EXPECT_EQ(received(request, "user-agent"), (std::vector<std::string> { "Quoll/0.3.0" }));
    EXPECT_TRUE(received(request, "last-event-id").empty());
    EXPECT_EQ(events.front(), event_of("echo", EventKind::Open));
    EXPECT_EQ(events.back(), event_of("echo", EventKind::Close));
}

TEST_F(SseTest, VariablesQueryAndAuthenticationAreApplied)
{
    model::HttpRequestSpec spec = spec_for("/echo");
    spec.url = "http://127.0.0.1:{{port}}/echo?fixed=1";
    spec.vars = { { "port", std::to_string(s_server->peer->port()) }, { "token", "s3cret" } };
    spec.query = { { "q", "a b&c", true }, { "off", "x", false }, { "", "nameless", true }, { "n", "{{token}}", true } };
    spec.auth = model::BearerAuth { .token = "{{token}}" };
    auto request = echoed(history("query", spec));
    ASSERT_FALSE(request.is_null());
    EXPECT_EQ(request["url"], "/echo?fixed=1&q=a+b%26c&n=s3cret");
    EXPECT_EQ(received(request, "authorization"), (std::vector<std::string> { "Bearer s3cret" }));
}

TEST(SseUrl, QueryPairsAreFormEncodedAndTheUrlNormalised)
{
    struct Case {
        const char* name;
        const char* url;
        model::KeyValues query;
        const char* expected;
    };
    const Case cases[] = {
        { "bare origin gains a root path", "HTTP://Example.COM", {}, "http://example.com/" },
        { "disabled and nameless entries add nothing", "http://h/p?x=1", { { "a", "1", false }, { "", "2", true } },
            "http://h/p?x=1" },
        { "appended after the query with &", "http://h/p?x=1", { { "a b", "c+d/é", true } },
            "http://h/p?x=1&a+b=c%2Bd%2F%C3%A9" },
        { "safe bytes stay", "http://h/", { { "k", "*-._~!", true } }, "http://h/?k=*-._%7E%21" },
        { "fragment kept after the query", "http://h/#frag", { { "k", "v", true } }, "http://h/?k=v#frag" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto url = sse::url_with_query(c.url, c.query);
        ASSERT_TRUE(url.has_value()) << url.error();
        EXPECT_EQ(*url, c.expected);
    }
    EXPECT_FALSE(sse::url_with_query("http://exa mple.com/", {}).has_value());
}

TEST_F(SseTest, StatusDecidesWhetherTheStreamOpens)
{
    // No content is still success: the stream opens and ends at once.
    EXPECT_EQ(history("no-content", spec_for("/status/204")),
        (std::vector { event_of("no-content", EventKind::Open), event_of("no-content", EventKind::Close) }));
    for (int status : { 404, 500 }) {
        SCOPED_TRACE(status);
        auto [sender, receiver] = event_queue::make<SseEvent>();
        auto opened = sse::connect("failing", spec_for("/status/" + std::to_string(status)), std::move(sender));
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().message(), "server returned HTTP " + std::to_string(status));
        EXPECT_TRUE(test::drain_until_closed(receiver).empty());
    }
    // Redirects are followed; the final answer's status decides.
    auto redirected = echoed(history("redirected", spec_for("/redirect?via=302")));
    ASSERT_FALSE(redirected.is_null());
    EXPECT_EQ(redirected["url"], "/echo?via=302");
}

TEST_F(SseTest, FailuresBeforeOpeningQueueNothing)
{
    struct Case {
        const char* name;
        std::string url;
        model::KeyValues headers;
        model::TlsConfig tls;
        std::string prefix;
    };
    const Case cases[] = {
        { "refused", "http://127.0.0.1:" + std::to_string(test::free_port()) + "/", {}, {}, "request error: " },
        { "not a URL", "no scheme", {}, {}, "invalid URL: " },
        { "header value with a line feed", s_server->url("/echo"), { { "X-Bad", "a\nb", true } }, {}, "request error: " },
        { "header name with a space", s_server->url("/echo"), { { "X Bad", "v", true } }, {}, "request error: " },
        { "unreadable CA file", s_server->url("/echo"), {}, { .ca_cert_path = "/nonexistent/ca.pem" },
            "TLS configuration error: failed to read file '/nonexistent/ca.pem'" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model::HttpRequestSpec spec;
        spec.method = "GET";
        spec.url = c.url;
        spec.headers = c.headers;
        spec.tls = c.tls;
        auto [sender, receiver] = event_queue::make<SseEvent>();
        auto opened = sse::connect("failing", spec, std::move(sender));
        ASSERT_FALSE(opened.has_value());
        EXPECT_TRUE(opened.error().message().starts_with(c.prefix)) << opened.error().message();
        EXPECT_TRUE(test::drain_until_closed(receiver).empty());
    }
}

// Closing the id ends an opening whose server never sends its head; nothing
// is queued.
TEST(Sse, ClosingTheIdEndsAConnectThatHangs)
{
    test::SilentPeer peer("no-answer");
    model::HttpRequestSpec spec;
    spec.method = "GET";
    spec.url = peer.url("http");
    auto [sender, events] = event_queue::make<SseEvent>();
    auto connecting = std::async(std::launch::async, [&, sender = std::move(sender)]() mutable {
        return sse::connect("hanging", spec, std::move(sender));
    });
    ASSERT_TRUE(peer.await_request());
    sse::close("hanging");
    auto opened = connecting.get();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message(), "request error: the stream was closed while it opened");
    EXPECT_TRUE(test::drain_until_closed(events).empty());
}

// A CA file that holds no certificate is refused before anything is sent,
// naming the file.
TEST_F(SseTest, ACaFileWithoutACertificateIsRefusedUpFront)
{
    test::TempFolder folder("quoll-sse-ca");
    auto key = folder.write("key.pem", "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n");
    auto spec = spec_for("/events");
    spec.url = "https://127.0.0.1:" + std::to_string(test::free_port()) + "/";
    spec.tls.ca_cert_path = key.string();
    auto opened = open("sse-key-as-ca", spec);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "TLS configuration error: " + key.string() + ": the CA file holds no PEM certificate");
}

TEST_F(SseTest, EndOfBodyClosesAfterTheLastCompleteEvent)
{
    EXPECT_EQ(history("partial", spec_for("/partial")),
        (std::vector { event_of("partial", EventKind::Open), event_of("partial", EventKind::Message, "whole"),
            event_of("partial", EventKind::Close) }));
}

TEST_F(SseTest, CharacterSplitBetweenChunksArrivesWhole)
{
    EXPECT_EQ(history("utf8", spec_for("/split-utf8")),
        (std::vector { event_of("utf8", EventKind::Open), event_of("utf8", EventKind::Message, "caf\xC3\xA9"),
            event_of("utf8", EventKind::Close) }));
}

TEST_F(SseTest, BrokenBodyGivesOneErrorThenClose)
{
    auto events = history("broken", spec_for("/break"));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1], event_of("broken", EventKind::Message, "before"));
    EXPECT_EQ(events[2].kind, EventKind::Error);
    EXPECT_FALSE(events[2].data.value_or("").empty());
    EXPECT_EQ(events[3], event_of("broken", EventKind::Close));
}

TEST_F(SseTest, EventThatNeverEndsFailsAtTheCapInsteadOfGrowing)
{
    auto events = history("flood", spec_for("/flood"));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], event_of("flood", EventKind::Error,
                             "the stream sent more than 64 MiB without completing an event"));
    EXPECT_EQ(events[2], event_of("flood", EventKind::Close));
}

TEST_F(SseTest, CloseWhileEventsArriveEndsWithOneCloseAndNoError)
{
    auto events = open("endless", spec_for("/events?gap=5"));
    ASSERT_TRUE(events.has_value()) << events.error().message();
    EXPECT_EQ(test::expect_event(*events), event_of("endless", EventKind::Open));
    EXPECT_EQ(test::expect_event(*events), event_of("endless", EventKind::Message, "0"));
    sse::close("endless");
    auto rest = test::drain_until_closed(*events);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back(), event_of("endless", EventKind::Close));
    rest.pop_back();
    for (const auto& event : rest)
        EXPECT_EQ(event.kind, EventKind::Message);
    // Unknown ids are no error.
    sse::close("endless");
    sse::close("never-opened");
}

// Cancellation and the end of the body race here on purpose: whichever the
// reader sees first, one "close" ends the history and no "error" comes.
TEST_F(SseTest, CloseRacingTheEndOfTheStreamStillEndsOnce)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto events = open("race", spec_for("/events?count=1&gap=1"));
        ASSERT_TRUE(events.has_value()) << events.error().message();
        sse::close("race");
        auto all = test::drain_until_closed(*events);
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all.front(), event_of("race", EventKind::Open));
        EXPECT_EQ(all.back(), event_of("race", EventKind::Close));
        for (size_t i = 1; i + 1 < all.size(); ++i)
            EXPECT_EQ(all[i].kind, EventKind::Message);
    }
}

TEST_F(SseTest, OlderStreamUnderAReusedIdLeavesTheNewerOneListed)
{
    auto older = open("shared", spec_for("/events?count=2&gap=5"));
    ASSERT_TRUE(older.has_value());
    auto newer = open("shared", spec_for("/events?gap=5"));
    ASSERT_TRUE(newer.has_value());
    // The older stream ends by itself, after the newer one took the id.
    auto older_history = test::drain_until_closed(*older);
    EXPECT_EQ(older_history.back(), event_of("shared", EventKind::Close));
    EXPECT_EQ(older_history.size(), 4u);

    // Had the older reader removed the newer entry, this would change nothing
    // and the newer stream would never end.
    sse::close("shared");
    auto newer_history = test::drain_until_closed(*newer);
    EXPECT_EQ(newer_history.back(), event_of("shared", EventKind::Close));
    for (const auto& event : newer_history)
        EXPECT_NE(event.kind, EventKind::Error);
}
