#include "codec/codec.h"
#include "mcp/sessions.h"
#include "mcp/streamable_http_internal.h"
#include "../engine/peer.h"
#include "../engine/pki_suite.h"
#include "client_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace quoll::mcp {
namespace {

using nlohmann::json;
using namespace test_support;

const std::string MODULES = QUOLL_SOURCE_DIR "/tests/peers/node_modules";
const std::string SERVER = QUOLL_SOURCE_DIR "/tests/mcp/peers/http_server.mjs";

// The SDK's streamable HTTP servers on a free port, logging every request.
struct HttpPeer {
    test::TempFolder folder { "quoll-mcp-http" };
    std::filesystem::path log = folder.path() / "log";
    std::unique_ptr<test::Peer> peer;

    explicit HttpPeer(std::vector<std::string> options = {})
    {
        int port = test::free_port();
        std::vector<std::string> argv { NODE, SERVER, MODULES, std::to_string(port), log.string() };
        argv.insert(argv.end(), options.begin(), options.end());
        peer = std::make_unique<test::Peer>(argv, port);
    }

    std::string url(const std::string& path, const std::string& scheme = "http") const
    {
        return peer->url(scheme, "127.0.0.1", path);
    }

    // The logged HTTP requests, oldest first.
    std::vector<json> requests() const
    {
        std::vector<json> out;
        std::istringstream lines(read_text(log));
        for (std::string line; std::getline(lines, line);) {
            auto entry = json::parse(line);
            if (entry.contains("method"))
                out.push_back(std::move(entry));
        }
        return out;
    }
};

model::HttpTransport http(std::string url, model::KeyValues headers = {}, model::TlsConfig tls = {})
{
    return { .url = std::move(url), .headers = std::move(headers), .tls = std::move(tls) };
}

const mcp_trust::McpTrust& no_trust()
{
    static Trusted trusted;
    return trusted.trust;
}

std::vector<McpEvent> call(const std::string& session, const std::string& tool, const std::string& arguments = "")
{
    auto [sender, receiver] = event_queue::make<McpEvent>();
    EXPECT_TRUE(call_tool("call-" + tool, session, tool, arguments, std::move(sender)));
    return events_until_last(receiver);
}

TEST(McpStreamableHttp, TheReferenceServerOffersWhatItOffersOverStdio)
{
    Trusted trusted;
    auto over_stdio = connect("same", everything(), trusted.of(everything()));
    ASSERT_TRUE(over_stdio) << over_stdio.error().message();
    disconnect("same");
    for (const std::vector<std::string>& options : { std::vector<std::string> {}, std::vector<std::string> { "json" } }) {
        SCOPED_TRACE(options.empty() ? "event streams" : "JSON answers");
        HttpPeer server(options);
        Connected guard { "same" };
        auto over_http = connect("same", http(server.url("/everything")), no_trust());
        ASSERT_TRUE(over_http) << over_http.error().message();
        EXPECT_EQ(codec::to_json_compact(*over_http), codec::to_json_compact(*over_stdio));
    }
}

TEST(McpStreamableHttp, SessionAndVersionHeadersFollowTheHandshakeAndTheSessionEndsWithDelete)
{
    HttpPeer server;
    {
        Connected guard { "headers" };
        ASSERT_TRUE(connect("headers", http("  " + server.url("/fixture") + "\n"), no_trust()));
        EXPECT_EQ(kinds(call("headers", "notify")), (std::vector<std::string> { "progress", "log", "message", "end" }));
    }
    ASSERT_TRUE(await_log(server.log, "\"closed\""));
    auto requests = server.requests();
    ASSERT_GE(requests.size(), 5u);
    // The initialize request has no session yet and no version agreed.
    EXPECT_EQ(requests[0]["rpc"], "initialize");
    EXPECT_EQ(requests[0]["sid"], nullptr);
    EXPECT_EQ(requests[0]["version"], nullptr);
    std::string session = requests[1]["sid"];
    EXPECT_FALSE(session.empty());
    std::vector<std::string> rpcs;
    size_t streams = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
        const auto& request = requests[i];
        SCOPED_TRACE(request.dump());
        EXPECT_EQ(request["agent"], "Quoll/0.3.0");
        if (request["method"] == "POST") {
            rpcs.push_back(request["rpc"]);
            EXPECT_EQ(request["accept"], "application/json, text/event-stream");
            EXPECT_EQ(request["type"], "application/json");
        }
        // The server's own stream: no body, and nothing to resume yet.
        if (request["method"] == "GET") {
            ++streams;
            EXPECT_EQ(request["accept"], "text/event-stream");
            EXPECT_EQ(request["type"], nullptr);
            EXPECT_EQ(request["last"], nullptr);
            EXPECT_GT(i, 1u) << "the stream opens once the initialized notification was taken";
        }
        if (i > 0) {
            EXPECT_EQ(request["sid"], session);
            EXPECT_EQ(request["version"], "2025-11-25");
        }
    }
    EXPECT_EQ(streams, 1u);
    EXPECT_EQ(rpcs, (std::vector<std::string> { "initialize", "notifications/initialized", "tools/list", "tools/call" }));
    EXPECT_EQ(requests.back()["method"], "DELETE");
    EXPECT_NE(read_text(server.log).find("{\"closed\":\"" + session + "\"}"), std::string::npos);
}

TEST(McpStreamableHttp, ToolCallsOverEventStreamsAndJsonAnswers)
{
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> kinds;
    };
    // A server that answers with one JSON body has nowhere to put a call's
    // notifications.
    std::vector<Case> cases {
        { {}, { "progress", "log", "message", "end" } },
        { { "json" }, { "message", "end" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "event streams" : "JSON answers");
        HttpPeer server(c.options);
        Connected guard { "calls" };
        ASSERT_TRUE(connect("calls", http(server.url("/fixture")), no_trust()));
        auto events = call("calls", "notify", R"({"k":"v"})");
        EXPECT_EQ(kinds(events), c.kinds);
        EXPECT_EQ(events[events.size() - 2].data->at("content")[0]["text"], R"({"k":"v"})");
        if (c.kinds.size() == 4) {
            EXPECT_EQ(codec::to_json_compact(events[0]),
                R"({"id":"call-notify","kind":"progress","data":{"message":null,"progress":1.0,"total":2.0}})");
            EXPECT_EQ(codec::to_json_compact(events[1]),
                R"({"id":"call-notify","kind":"log","data":{"data":"half way","level":"info","logger":null}})");
        }
        auto missing = call("calls", "missing");
        ASSERT_EQ(kinds(missing), (std::vector<std::string> { "error" }));
        EXPECT_EQ(missing.back().error, "Mcp error: -32603: unknown tool");
    }
}

TEST(McpStreamableHttp, CancelEndsTheCallAndTellsTheServer)
{
    HttpPeer server;
    Connected guard { "cancel" };
    ASSERT_TRUE(connect("cancel", http(server.url("/fixture")), no_trust()));
    auto [sender, receiver] = event_queue::make<McpEvent>();
    ASSERT_TRUE(call_tool("h", "cancel", "hang", "", std::move(sender)));
    ASSERT_TRUE(await_log(server.log, "\"hang\""));
    cancel("h");
    ASSERT_TRUE(await_log(server.log, "\"aborted\""));
    EXPECT_NE(read_text(server.log).find("request abandoned by the caller"), std::string::npos);
    EXPECT_EQ(kinds(events_until_last(receiver)), (std::vector<std::string> { "end" }));
    McpEvent extra;
    EXPECT_FALSE(receiver.receive(extra));
    // The session goes on.
    EXPECT_EQ(kinds(call("cancel", "notify")).back(), "end");
}

TEST(McpStreamableHttp, CustomHeadersGoWithEveryRequestAndBadOnesFailTheConnect)
{
    HttpPeer server;
    Connected guard { "custom" };
    model::KeyValues headers {
        { .key = "x-custom", .value = "first", .enabled = true },
        { .key = "X-Custom", .value = "second\tpart", .enabled = true },
        { .key = "X-Other", .value = "off", .enabled = false },
        { .key = "", .value = "no key", .enabled = true },
        // The transport's own headers are not the user's to change.
        { .key = "Accept", .value = "text/plain", .enabled = true },
    };
    ASSERT_TRUE(connect("custom", http(server.url("/fixture"), headers), no_trust()));
    for (const auto& request : server.requests()) {
        SCOPED_TRACE(request.dump());
        EXPECT_EQ(request["custom"], "second\tpart");
        EXPECT_EQ(request["other"], nullptr);
        EXPECT_EQ(request["accept"], request["method"] == "GET" ? "text/event-stream" : "application/json, text/event-stream");
    }

    struct Case {
        model::KeyValue header;
        std::string message;
    };
    std::vector<Case> cases {
        { { .key = "X-Bad", .value = "line\nfeed", .enabled = true }, "invalid header: X-Bad: failed to parse header value" },
        { { .key = "X-Bad", .value = "del\x7f", .enabled = true }, "invalid header: X-Bad: failed to parse header value" },
        { { .key = "Bad Name", .value = "v", .enabled = true }, "invalid header: Bad Name: invalid HTTP header name" },
        { { .key = "B\xc3\xa4" "d", .value = "v", .enabled = true }, "invalid header: B\xc3\xa4" "d: invalid HTTP header name" },
    };
    size_t before = server.requests().size();
    for (const auto& c : cases) {
        auto outcome = connect("bad", http(server.url("/fixture"), { c.header }), no_trust());
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message(), c.message);
    }
    EXPECT_EQ(server.requests().size(), before) << "a bad header sends nothing";
    // Bytes from 0x80 up are allowed in a value.
    Connected high_guard { "high" };
    EXPECT_TRUE(connect("high", http(server.url("/fixture"), { { .key = "X-Custom", .value = "caf\xc3\xa9", .enabled = true } }), no_trust()));
}

TEST(McpStreamableHttp, AForgottenSessionEndsTheConnectionButStaysInTheTable)
{
    HttpPeer server;
    Connected guard { "forget" };
    ASSERT_TRUE(connect("forget", http(server.url("/fixture")), no_trust()));
    EXPECT_EQ(kinds(call("forget", "forget")), (std::vector<std::string> { "message", "end" }));
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto events = call("forget", "notify");
        ASSERT_EQ(kinds(events), (std::vector<std::string> { "error" }));
        EXPECT_EQ(events[0].error, "Transport closed");
    }
    disconnect("forget");
    for (const auto& request : server.requests())
        EXPECT_NE(request["method"], "DELETE") << "a session the server forgot is not ended again";
}

TEST(McpStreamableHttp, ASessionReplacedUnderItsIdIsEndedAndAFailedReplacementKeepsIt)
{
    HttpPeer server;
    Connected guard { "twice" };
    ASSERT_TRUE(connect("twice", http(server.url("/fixture")), no_trust()));
    std::string first = server.requests()[1]["sid"];
    ASSERT_TRUE(connect("twice", http(server.url("/fixture")), no_trust()));
    ASSERT_TRUE(await_log(server.log, "{\"closed\":\"" + first + "\"}"));
    EXPECT_EQ(kinds(call("twice", "notify")).back(), "end");
    std::string second = server.requests().back()["sid"];
    EXPECT_NE(second, first);

    // A replacement that fails leaves the session it would have replaced.
    auto refused = connect("twice", http("http://127.0.0.1:" + std::to_string(test::free_port()) + "/fixture"), no_trust());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("connection failed: Send message error "))
        << refused.error().message();
    EXPECT_TRUE(refused.error().message().ends_with(", when send initialize request")) << refused.error().message();
    EXPECT_EQ(kinds(call("twice", "notify")).back(), "end");
    EXPECT_EQ(server.requests().back()["sid"], second);
}

TEST(McpStreamableHttp, ASessionIdThatCouldBreakAHeaderLineFailsTheHandshake)
{
    HttpPeer server({ "badsid" });
    auto outcome = connect("bad-session", http(server.url("/fixture")), no_trust());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(),
        "connection failed: Send message error the server's session id is not visible ASCII, when send initialize request");
    EXPECT_EQ(server.requests().size(), 1u) << "nothing is sent under the refused id";
}

// The "data" of each "log" event, in order.
std::vector<std::string> logged(const std::vector<McpEvent>& events)
{
    std::vector<std::string> out;
    for (const auto& event : events)
        if (event.kind == McpEventKind::Log)
            out.push_back(event.data->at("data").get<std::string>());
    return out;
}

std::vector<json> requests_with(const HttpPeer& server, const std::string& method)
{
    std::vector<json> out;
    for (auto& request : server.requests())
        if (request["method"] == method)
            out.push_back(std::move(request));
    return out;
}

TEST(McpStreamableHttp, WhatTheServerSendsOutsideAnyRequestReachesTheCurrentCall)
{
    // The server's messages on its own stream, its ping included (the tool
    // waits for our answer), whatever the server's answers and event ids.
    for (const std::vector<std::string>& options :
        { std::vector<std::string> {}, std::vector<std::string> { "json" }, std::vector<std::string> { "resumable" } }) {
        SCOPED_TRACE(options.empty() ? "plain" : options[0]);
        HttpPeer server(options);
        Connected guard { "outside" };
        ASSERT_TRUE(connect("outside", http(server.url("/fixture")), no_trust()));
        ASSERT_TRUE(await_log(server.log, "\"listening\""));
        auto events = call("outside", "announce");
        EXPECT_EQ(kinds(events), (std::vector<std::string> { "log", "log", "message", "end" }));
        EXPECT_EQ(logged(events), (std::vector<std::string> { "outside 1", "outside 2" }));
        EXPECT_NE(read_text(server.log).find("\"pinged\""), std::string::npos);
    }
}

TEST(McpStreamableHttp, DroppedStreamsAreTakenUpAfterTheirLastEventWithNothingLostOrTwice)
{
    HttpPeer server({ "resumable" });
    Connected guard { "resume" };
    ASSERT_TRUE(connect("resume", http(server.url("/fixture")), no_trust()));
    ASSERT_TRUE(await_log(server.log, "\"listening\""));

    // The server closes its own stream between two messages.
    auto listened = call("resume", "drop-listen");
    EXPECT_EQ(kinds(listened), (std::vector<std::string> { "log", "log", "log", "message", "end" }));
    EXPECT_EQ(logged(listened), (std::vector<std::string> { "before the drop", "during the drop 1", "during the drop 2" }));
    auto gets = requests_with(server, "GET");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0]["last"], nullptr);
    EXPECT_TRUE(gets[1]["last"].is_string()) << gets[1].dump();

    // A call's own stream closes before the answer: the answer and what came
    // before it arrive over the stream taken up again.
    auto resumed = call("resume", "drop-post");
    ASSERT_EQ(kinds(resumed), (std::vector<std::string> { "progress", "log", "message", "end" }));
    EXPECT_EQ(logged(resumed), (std::vector<std::string> { "after the drop" }));
    EXPECT_EQ(resumed[2].data->at("content")[0]["text"], "resumed");
    gets = requests_with(server, "GET");
    ASSERT_EQ(gets.size(), 3u);
    EXPECT_TRUE(gets[2]["last"].is_string()) << gets[2].dump();
    EXPECT_NE(gets[2]["last"], gets[1]["last"]);

    // The session's own stream still carries the server's messages.
    auto after = call("resume", "announce");
    EXPECT_EQ(logged(after), (std::vector<std::string> { "outside 1", "outside 2" }));
    EXPECT_EQ(kinds(after).back(), "end");
}

// A call whose stream keeps ending with nothing but its event id and a
// "retry" of 10 ms: it is taken up only a few times, then the call ends.
TEST(McpStreamableHttp, AStreamThatNeverBringsTheAnswerIsNotTakenUpForEver)
{
    test::TempFolder folder("quoll-mcp-resume");
    auto log = folder.write("server.log", "");
    int port = test::free_port();
    test::Peer server({ "/usr/bin/python3", QUOLL_SOURCE_DIR "/tests/mcp/peers/endless_resume.py",
                          std::to_string(port), log.string() },
        port);
    Connected guard { "endless" };
    ASSERT_TRUE(connect("endless", http(server.url("http", "127.0.0.1", "/mcp")), no_trust()));
    auto events = call("endless", "never");
    ASSERT_EQ(kinds(events), (std::vector<std::string> { "error" }));
    EXPECT_EQ(events[0].error, "Transport closed");
    std::string resumed = read_text(log);
    EXPECT_LE(std::count(resumed.begin(), resumed.end(), '\n'), MAX_FRUITLESS_RECONNECTS);
}

TEST(McpStreamableHttp, AServerWithoutAStreamOfItsOwnStillServes)
{
    HttpPeer server({ "noget" });
    {
        Connected guard { "noget" };
        ASSERT_TRUE(connect("noget", http(server.url("/fixture")), no_trust()));
        EXPECT_EQ(kinds(call("noget", "notify")), (std::vector<std::string> { "progress", "log", "message", "end" }));
        ASSERT_TRUE(await_log(server.log, "\"GET\""));
    }
    ASSERT_TRUE(await_log(server.log, "\"DELETE\""));
    EXPECT_EQ(requests_with(server, "GET").size(), 1u) << "405 is not asked again";
}

TEST(McpStreamableHttp, ARefusedInitializedNotificationFailsTheConnect)
{
    HttpPeer server({ "refusenotice" });
    auto outcome = connect("refused", http(server.url("/fixture")), no_trust());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(),
        "connection failed: Send message error HTTP status 400: not today, when send initialized notification");
    for (const auto& request : server.requests()) {
        SCOPED_TRACE(request.dump());
        EXPECT_NE(request["method"], "GET");
        EXPECT_NE(request["rpc"], "tools/list");
    }
}

TEST(McpStreamableHttp, RetryFieldsSetTheReconnectionTimeOnlyWhenTheyAreDigits)
{
    using std::chrono::milliseconds;
    struct Case {
        const char* field;
        std::optional<milliseconds> delay;
    };
    const Case cases[] = {
        { "250", milliseconds(250) },
        { "0", milliseconds(0) },
        { "", std::nullopt },
        { " 5", std::nullopt },
        { "12a", std::nullopt },
        { "-1", std::nullopt },
        { "1.5", std::nullopt },
        { "60001", MAX_RECONNECT_DELAY },
        { "99999999999999999999999999", MAX_RECONNECT_DELAY },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(reconnect_delay_of(c.field), c.delay);
    }
}

class McpOverTls : public test::PkiSuite { };

TEST_F(McpOverTls, TheServerIsCheckedAgainstTheRootsTheSettingsAdd)
{
    HttpPeer server({ "tls", path("server.pem"), path("server.key") });
    std::string url = server.url("/fixture", "https");
    test::write_text(s_pki->path("garbage.pem"), "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
    struct Case {
        std::string name;
        model::TlsConfig tls;
        std::string error_start; // empty: connects
        std::string error_part = {};
    };
    std::vector<Case> cases {
        { "extra root", { .ca_cert_path = path("ca.pem") }, "" },
        { "verification off", { .insecure_skip_verify = true }, "" },
        { "system roots only", {}, "connection failed: Send message error ", "certificate" },
        { "missing bundle", { .ca_cert_path = path("missing.pem") },
            "TLS error: " + path("missing.pem") + ": No such file or directory (os error 2)" },
        { "bundle that is no PEM", { .ca_cert_path = path("garbage.pem") }, "TLS error: ",
            "builder error: invalid CA certificate bundle: " },
        { "key file as the bundle", { .ca_cert_path = path("server.key") },
            "TLS error: " + path("server.key") + ": the CA file holds no PEM certificate" },
        { "key without certificate", { .client_key_path = path("client.key") },
            "TLS error: mTLS requires both a client certificate and a private key" },
        { "certificate with key text only", { .client_cert_path = path("client.pem"), .client_key_pem = "-----BEGIN PRIVATE KEY-----" },
            "TLS error: mTLS requires both a client certificate and a private key" },
        { "unreadable key file", { .client_cert_path = path("client.pem"), .client_key_path = path("missing.key") },
            "TLS error: " + path("missing.key") + ": No such file or directory (os error 2)" },
        { "archive with a wrong password", { .client_cert_path = path("client.P12"), .client_cert_password = "wrong" },
            "TLS error: incorrect PKCS#12 password" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connected guard { "tls" };
        auto outcome = connect("tls", http(url, {}, c.tls), no_trust());
        if (c.error_start.empty()) {
            EXPECT_TRUE(outcome) << outcome.error().message();
            continue;
        }
        ASSERT_FALSE(outcome);
        EXPECT_TRUE(outcome.error().message().starts_with(c.error_start)) << outcome.error().message();
        EXPECT_NE(outcome.error().message().find(c.error_part), std::string::npos) << outcome.error().message();
    }
}

TEST_F(McpOverTls, AServerThatAsksForAClientCertificateGetsTheIdentity)
{
    HttpPeer server({ "tls", path("server.pem"), path("server.key"), path("ca.pem") });
    std::string url = server.url("/fixture", "https");
    struct Case {
        std::string name;
        model::TlsConfig tls;
        bool connects;
    };
    std::vector<Case> cases {
        { "PEM certificate and key files", { .ca_cert_path = path("ca.pem"), .client_cert_path = path("client.pem"), .client_key_path = path("client.key") }, true },
        { "PKCS#12 named in capitals", { .ca_cert_path = path("ca.pem"), .client_cert_path = path("client.P12"), .client_cert_password = "secret" }, true },
        { "no identity", { .ca_cert_path = path("ca.pem") }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connected guard { "mtls" };
        auto outcome = connect("mtls", http(url, {}, c.tls), no_trust());
        EXPECT_EQ(outcome.has_value(), c.connects) << (outcome ? "" : outcome.error().message());
    }
}

}
}
