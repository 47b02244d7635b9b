/*
 * Drives the HTTP client against live local servers and checks what comes back: responses,
 * redirects, cookies, connection counts and the wording of errors. The tests go through
 * exchange(), which builds a client from a spec, sends one request and gathers the outcome into an
 * Exchange. Three fixtures each start a server in their suite set-up and keep it in a static
 * pointer that their tests share until tear-down: httpbin for ordinary behaviour, a misbehaving
 * peer, and nginx for TLS and connection reuse. Two tests run a server of their own because they
 * need a cancel in mid-transfer or a handshake alert.
 */
#include "engine/http/http_client.h"

#include "engine/hostile_peer.h"
#include "engine/pki.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>
#include <thread>

namespace quoll::engine {
namespace {

using Code = EngineError::Code;

url::Url parse_url(const std::string& text)
{
    auto url = url::Url::parse(text);
    EXPECT_TRUE(url.has_value()) << text;
    return *url;
}

// What one call of exchange() leaves behind. Hops, cookies and phases are gathered after a failed
// send too, so a test can check them beside an error. If the client can't be built, result holds
// that error and the other fields are empty.
struct Exchange {
    std::expected<Response, EngineError> result;
    std::vector<model::RedirectHop> hops;
    std::vector<model::SetCookieRecord> set_cookies;
    timing::PhaseLog phases;
};

// The default jar is made anew for each call, so cookies don't leak between exchanges unless a
// test passes the same jar twice, as the cookie test does. The guard and the cancel token are
// absent by default.
Exchange exchange(model::HttpRequestSpec spec, OutgoingRequest request,
    std::shared_ptr<cookies::Jar> jar = cookies::Jar::isolated(),
    std::shared_ptr<const RedirectGuard> guard = nullptr, const CancelToken* cancel = nullptr)
{
    // The spec is still needed after this for max_redirects, so it is passed without being moved.
    auto bundle = build_client(spec, std::move(jar), std::move(guard));
    if (!bundle)
        return { std::unexpected(bundle.error()), {}, {}, {} };
    // The bundle's hops, cookie records and phases fill up during the send, so they may only be
    // collected once it has returned.
    auto result = send(std::move(request), *bundle, spec.max_redirects, cancel);
    // A temporary RecordingJar over bundle->set_cookies gives access to take_records(). The
    // isolated jar inside it is just a constructor argument; the jar the client used is left
    // alone.
    auto records = cookies::RecordingJar(cookies::Jar::isolated(), bundle->set_cookies).take_records();
    return { std::move(result), take_hops(*bundle->hops), std::move(records), bundle->phases.snapshot() };
}

// The comparison is exact, so names must be given in lower case, as the client reports them. The
// first match wins, and a missing header gives the same empty string as one that is present with
// no value.
std::string header_of(const Response& response, std::string_view name)
{
    for (const auto& header : response.headers)
        if (header.name == name)
            return header.value;
    return {};
}

class HttpClientTest : public ::testing::Test {
protected:
    // The peer lives on the heap so that its start and end follow the suite's set-up and
    // tear-down, not the construction and destruction of static objects.
    static void SetUpTestSuite() { s_httpbin = new test::Peer(test::start_httpbin()); }
    static void TearDownTestSuite() { delete s_httpbin; }

    // The port is known only once the peer runs, so expected URLs are built with this inside the
    // test bodies and can't be constants.
    static std::string at(const std::string& path) { return s_httpbin->url("http", "127.0.0.1", path); }
    static OutgoingRequest get(const std::string& path) { return { "GET", parse_url(at(path)), {}, {} }; }

    static test::Peer* s_httpbin;
};

test::Peer* HttpClientTest::s_httpbin = nullptr;

TEST_F(HttpClientTest, SendsWithOurUserAgentAndReportsTheResponse)
{
    // The path /headers echoes the request's headers as JSON, so the body shows what went over the
    // wire. X-Empty is there because a header with no value must still be sent, not dropped.
    auto ex = exchange({}, { "GET", parse_url(at("/headers")), { { "X-Trace", "abc" }, { "X-Empty", "" } }, {} });
    ASSERT_TRUE(ex.result.has_value()) << ex.result.error().message();
    EXPECT_EQ(ex.result->status, 200);
    EXPECT_EQ(ex.result->http_version, "HTTP/1.1");
    EXPECT_EQ(header_of(*ex.result, "content-type"), "application/json");
    EXPECT_NE(ex.result->body.find("\"User-Agent\":\"" + std::string(engine::USER_AGENT) + "\""), std::string::npos) << ex.result->body;
    EXPECT_NE(ex.result->body.find("\"X-Trace\":\"abc\""), std::string::npos);
    EXPECT_NE(ex.result->body.find("\"X-Empty\":\"\""), std::string::npos);
    // The request sets no Accept-Encoding, so this value is the client's own.
    EXPECT_NE(ex.result->body.find("\"Accept-Encoding\":\"gzip,deflate,br\""), std::string::npos);
    // A new client has no open connection to reuse, so exactly one is made and its connect time is
    // above zero.
    EXPECT_EQ(ex.phases.connections, 1u);
    EXPECT_GT(ex.phases.connect.count(), 0);
    // Equality is allowed, since a short body can arrive together with the head.
    EXPECT_LE(ex.result->head_received, ex.result->body_received);
}

TEST_F(HttpClientTest, RedirectLimitsAndHops)
{
    struct Case {
        const char* name;
        // When false, the redirect response itself is the result, and the limit of 10 in that row
        // plays no part.
        bool follow;
        uint32_t limit;
        std::string path;
        std::optional<uint16_t> status; // nothing: the send fails
        // Compared only in rows that expect a status; the 0 in the failing rows isn't looked at.
        size_t hops;
        // Compared with the whole message, not just its start, so nothing may follow the listed
        // hops. Rows that succeed leave it empty.
        std::string message_start;
    };
    // The path /redirect/n leads through n redirects to /get. With limit 1, /redirect/2 is
    // followed once to /relative-redirect/1, whose own redirect is then one too many. The message
    // therefore lists the single hop that was followed, not the one that was stopped, and says "1
    // redirect" where limit 0 says "0 redirects".
    const Case cases[] = {
        { "not following returns the redirect", false, 10, "/redirect/1", 302, 0, "" },
        { "limit 0 follows none", true, 0, "/redirect/1", std::nullopt, 0,
            "stopped after 0 redirects — raise Max redirects to follow further:\n  (no redirects followed)" },
        { "limit 1 follows one", true, 1, "/redirect/1", 200, 1, "" },
        { "limit 1 stops the second", true, 1, "/redirect/2", std::nullopt, 0,
            "stopped after 1 redirect — raise Max redirects to follow further:\n  302 " + at("/redirect/2")
                + " → " + at("/relative-redirect/1") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ex = exchange({ .follow_redirects = c.follow, .max_redirects = c.limit }, get(c.path));
        if (c.status) {
            ASSERT_TRUE(ex.result.has_value()) << ex.result.error().message();
            EXPECT_EQ(ex.result->status, *c.status);
            EXPECT_EQ(ex.hops.size(), c.hops);
        } else {
            ASSERT_FALSE(ex.result.has_value());
            EXPECT_EQ(ex.result.error().code, Code::RedirectLimit);
            EXPECT_EQ(ex.result.error().message(), c.message_start);
        }
    }

    // Default settings follow redirects. The hop holds full URLs at both ends, and the result's
    // url is the address that answered last, not the one requested.
    auto one = exchange({}, get("/redirect/1"));
    ASSERT_TRUE(one.result.has_value());
    ASSERT_EQ(one.hops.size(), 1u);
    EXPECT_EQ(one.hops[0], (model::RedirectHop { at("/redirect/1"), 302, at("/get") }));
    EXPECT_EQ(one.result->url, at("/get"));
}

TEST_F(HttpClientTest, LongLoopShowsTenHopsAndCountsTheRest)
{
    // Twenty redirects against a limit of 12 mean that 12 are followed before the send fails. The
    // message lists the first ten, which leaves "2 more".
    auto ex = exchange({ .max_redirects = 12 }, get("/redirect/20"));
    ASSERT_FALSE(ex.result.has_value());
    std::string message = ex.result.error().message();
    EXPECT_TRUE(message.starts_with("stopped after 12 redirects")) << message;
    EXPECT_TRUE(message.ends_with("\n  … 2 more")) << message;
}

TEST_F(HttpClientTest, GuardRefusesATargetAndOnlyWithinTheLimit)
{
    // Every URL the guard is asked about lands here. The lambda holds it by reference, so it must
    // outlive both exchanges below.
    std::vector<std::string> asked;
    auto guard = std::make_shared<const RedirectGuard>([&](std::string_view url) {
        asked.emplace_back(url);
        return false;
    });
    // The error's text carries the refused target, and the hop isn't recorded because it was never
    // followed.
    auto refused = exchange({}, get("/redirect/1"), cookies::Jar::isolated(), guard);
    ASSERT_FALSE(refused.result.has_value());
    EXPECT_EQ(refused.result.error().code, Code::RedirectRefused);
    EXPECT_EQ(refused.result.error().text, at("/get"));
    EXPECT_TRUE(refused.hops.empty());

    // Cleared so that the entry from the first exchange can't hide or fake a second question. With
    // limit 0 the limit decides first, so the same guard must not be asked and the error is
    // RedirectLimit, not RedirectRefused.
    asked.clear();
    auto limited = exchange({ .max_redirects = 0 }, get("/redirect/1"), cookies::Jar::isolated(), guard);
    ASSERT_FALSE(limited.result.has_value());
    EXPECT_EQ(limited.result.error().code, Code::RedirectLimit);
    EXPECT_TRUE(asked.empty());
}

TEST_F(HttpClientTest, MethodAndCredentialsAcrossRedirects)
{
    // The target goes into the query unescaped, so it must not contain an ampersand or a hash of
    // its own.
    auto to = [&](const std::string& target, int status) {
        return "/redirect-to?url=" + target + "&status_code=" + std::to_string(status);
    };
    std::string localhost_anything = s_httpbin->url("http", "localhost", "/anything");
    struct Case {
        const char* name;
        std::string path;
        std::string method;     // as it arrives at the target
        bool body_kept;
        bool credentials_kept;
    };
    // The path /anything echoes method, headers and body, so each row shows what survived the
    // redirect. 302 and 303 turn the POST into a GET without a body, while 307 and 308 repeat it
    // as it was. The last row uses 307 so that method and body stay and only the credentials are
    // lost.
    const Case cases[] = {
        { "302 after POST becomes GET", to("/anything", 302), "GET", false, true },
        { "303 becomes GET", to("/anything", 303), "GET", false, true },
        { "307 repeats the POST", to("/anything", 307), "POST", true, true },
        { "308 repeats the POST", to("/anything", 308), "POST", true, true },
        { "another origin gets no credentials", to(localhost_anything, 307), "POST", true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OutgoingRequest request { "POST", parse_url(at(c.path)),
            { { "Authorization", "Bearer t0ken" }, { "X-Api-Key", "k3y-typed" }, { "X-Auth-Token", "t0k-typed" },
                { "Api-Key", "plain-k3y" }, { "Content-Type", "text/plain" } },
            "payload-text" };
        auto ex = exchange({}, request);
        ASSERT_TRUE(ex.result.has_value()) << ex.result.error().message();
        const std::string& body = ex.result->body;
        EXPECT_NE(body.find("\"method\":\"" + c.method + "\""), std::string::npos) << body;
        // The payload text occurs nowhere else in the request, so finding it in the echo proves
        // that the body was sent again.
        EXPECT_EQ(body.find("payload-text") != std::string::npos, c.body_kept) << body;
        // Every header whose name marks a credential, not only Authorization.
        for (const char* credential : { "Bearer t0ken", "k3y-typed", "t0k-typed", "plain-k3y" })
            EXPECT_EQ(body.find(credential) != std::string::npos, c.credentials_kept) << credential << " in " << body;
    }
}

TEST_F(HttpClientTest, CookiesAreRecordedPerHopAndSentOnTheNext)
{
    // Kept by the test so that its contents can be read after the first exchange and offered again
    // to the second.
    auto jar = cookies::Jar::isolated();
    auto ex = exchange({}, get("/cookies/set?flavour=oat"), jar);
    ASSERT_TRUE(ex.result.has_value());
    // The first response sets the cookie and redirects to /cookies, which echoes what it was sent.
    // The cookie in this body shows that the jar was applied between the two hops.
    EXPECT_NE(ex.result->body.find("\"flavour\":\"oat\""), std::string::npos) << ex.result->body;
    ASSERT_EQ(ex.set_cookies.size(), 1u);
    // The record names the hop that set the cookie, not the final URL.
    EXPECT_EQ(ex.set_cookies[0].url, at("/cookies/set?flavour=oat"));
    EXPECT_TRUE(ex.set_cookies[0].header.starts_with("flavour=oat")) << ex.set_cookies[0].header;
    EXPECT_EQ(jar->cookies(parse_url(at("/"))), "flavour=oat");

    // The request's own Cookie header takes the jar's place.
    auto own = exchange({}, { "GET", parse_url(at("/cookies")), { { "Cookie", "mine=1" } }, {} }, jar);
    // The jar still holds flavour=oat, so its absence from the echo below shows that the two
    // sources aren't merged.
    ASSERT_TRUE(own.result.has_value());
    EXPECT_NE(own.result->body.find("\"mine\":\"1\""), std::string::npos);
    EXPECT_EQ(own.result->body.find("flavour"), std::string::npos);
}

TEST_F(HttpClientTest, FailuresInPlainWords)
{
    // A port with no listener behind it, so that a connection to it is refused at once.
    int closed_port = test::free_port();
    struct Case {
        const char* name;
        model::HttpRequestSpec spec;
        OutgoingRequest request;
        // The message up to its first line break; the detail after the blank line is only checked
        // to be there.
        std::string first_line;
    };
    // The path /drip spreads 5 bytes over 5 seconds, so a limit of 300 ms can only be met by
    // stopping the transfer partway. The line break in X-A would put X-B on the wire as a header
    // of its own, so the send must fail instead. A redirect to file: must not be followed, and the
    // error names the server that was asked.
    const Case cases[] = {
        { "refused", {}, { "GET", parse_url("http://127.0.0.1:" + std::to_string(closed_port) + "/"), {}, {} },
            "Connection refused: nothing is accepting connections on 127.0.0.1:" + std::to_string(closed_port) },
        { "time-out covers the body", { .timeout_ms = 300 }, get("/drip?duration=5&numbytes=5"),
            "Timed out: the server didn't answer within the request's timeout" },
        { "header value with a line break", {}, { "GET", parse_url(at("/get")), { { "X-A", "1\r\nX-B: 2" } }, {} },
            "Request failed: 127.0.0.1:" + std::to_string(s_httpbin->port()) },
        { "redirect to another scheme", {}, get("/redirect-to?url=file:///etc/passwd"),
            "Request failed: 127.0.0.1:" + std::to_string(s_httpbin->port()) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ex = exchange(c.spec, c.request);
        ASSERT_FALSE(ex.result.has_value());
        EXPECT_EQ(ex.result.error().code, Code::Network);
        std::string message = ex.result.error().message();
        // Without a line break, find gives npos and substr keeps the whole message, so a missing
        // detail shows up in the next expectation.
        EXPECT_EQ(message.substr(0, message.find('\n')), c.first_line) << message;
        EXPECT_NE(message.find("\n\n"), std::string::npos);
    }
}

TEST_F(HttpClientTest, CancelAbandonsTheExchange)
{
    // A server that sends the head and the first bytes of a longer body, then
    // fires the token from its own thread and goes silent: the cancel lands
    // while the transfer is under way, and only the cancel can end it.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // Zeroed, so the port is 0 and the system picks a free one at bind; getsockname reads it back
    // below.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    // Listening starts before the thread does, so the client's connection is queued even if accept
    // hasn't been reached yet.
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int port = ntohs(address.sin_port);

    CancelToken token;
    // The thread gets a copy of the token while exchange() gets a pointer to the original. The
    // test relies on both sharing one state.
    std::thread server([listener, token] {
        int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0) {
            // Without a connection no answer will come, so firing keeps the exchange from waiting
            // for one.
            token.fire();
            return;
        }
        std::string request;
        char buffer[4096];
        // The request may arrive in pieces; the blank line marks the end of its head. A closed or
        // failed connection ends the loop as well.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<size_t>(got));
        }
        // Five bytes of an announced 1000 leave 995 outstanding, so the client can't take the
        // response for complete.
        std::string_view head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst";
        (void)::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
        token.fire();
        // Silent until the client gives up the connection.
        while (::recv(connection, buffer, sizeof buffer, 0) > 0) { }
        ::close(connection);
    });
    auto ex = exchange({}, { "GET", parse_url("http://127.0.0.1:" + std::to_string(port) + "/"), {}, {} },
        cookies::Jar::isolated(), nullptr, &token);
    // The thread ends when the client drops its connection. Joining comes before closing the
    // listener because the thread uses that descriptor.
    server.join();
    ::close(listener);
    ASSERT_FALSE(ex.result.has_value());
    EXPECT_EQ(ex.result.error().message(), "request cancelled");
}

// Servers that misbehave: what they send must neither hang the client, nor
// exhaust its memory, nor pass for something it is not.
class HostileServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_peer = new test::Peer(test::start_hostile_peer()); }
    static void TearDownTestSuite() { delete s_peer; }

    static url::Url at(const std::string& path) { return parse_url(s_peer->url("http", "127.0.0.1", path)); }
    // Asks the peer what it received last, so it must directly follow the exchange under test. The
    // answer is a line with method and path, the headers in lower case, a blank line and the
    // request body.
    static std::string last_request()
    {
        auto last = exchange({}, { "GET", at("/last"), {}, {} });
        EXPECT_TRUE(last.result.has_value());
        return last.result ? last.result->body : std::string();
    }

    static test::Peer* s_peer;
};

test::Peer* HostileServerTest::s_peer = nullptr;

TEST_F(HostileServerTest, TrailerFieldsAreNeitherHeadersNorCookies)
{
    // Inspected after the exchange, to show that what was stored agrees with what was recorded.
    auto jar = cookies::Jar::isolated();
    auto ex = exchange({}, { "GET", at("/trailers"), {}, {} }, jar);
    ASSERT_TRUE(ex.result.has_value()) << ex.result.error().message();
    EXPECT_EQ(ex.result->body, "hello");
    EXPECT_EQ(header_of(*ex.result, "x-head"), "h");
    // Looks through all the headers, since header_of() can't tell a missing header from an empty
    // one.
    for (const auto& header : ex.result->headers)
        EXPECT_NE(header.name, "x-trailer");
    // One record, from the head. A second would mean that a trailer field had been taken for a
    // Set-Cookie header.
    ASSERT_EQ(ex.set_cookies.size(), 1u);
    EXPECT_TRUE(ex.set_cookies[0].header.starts_with("head=1"));
    EXPECT_EQ(jar->cookies(at("/")), "head=1");
}

TEST_F(HostileServerTest, HeadNeverWaitsForABody)
{
    // The server announces a body it does not send, as a HEAD answer does.
    const std::optional<std::string> bodies[] = { std::nullopt, "", "abc" };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body ? "body '" + *body + "'" : "no body");
        // A time-out only so that a wait for the body fails instead of hanging.
        auto ex = exchange({ .timeout_ms = 30'000 }, { "HEAD", at("/head"), {}, body });
        ASSERT_TRUE(ex.result.has_value()) << ex.result.error().message();
        EXPECT_EQ(ex.result->status, 200);
        EXPECT_EQ(ex.result->body, "");
        // The announced length is reported as sent, although the body that belongs to it is empty.
        EXPECT_EQ(header_of(*ex.result, "content-length"), "8");
        // The request body went out as given.
        std::string last = last_request();
        // A request body must not turn the method into something else.
        EXPECT_TRUE(last.starts_with("HEAD /head\n")) << last;
        if (body) {
            EXPECT_NE(last.find("\ncontent-length: " + std::to_string(body->size()) + "\n"), std::string::npos) << last;
            EXPECT_TRUE(last.ends_with("\n\n" + *body)) << last;
        }
    }
}

TEST_F(HostileServerTest, BodiesBeyondTheCapFailInsteadOfFillingMemory)
{
    struct Case {
        const char* name;
        std::string path;
    };
    // The shift turns the cap from bytes into MiB, so with a cap of 256 the bomb unpacks to 272
    // MiB. It is small on the wire, so the cap has to count decoded bytes. The endless body has no
    // end of its own, so the cap is what stops it.
    const Case cases[] = {
        { "a gzip bomb", "/gzip-zeros?mib=" + std::to_string((MAX_BODY_BYTES >> 20) + 16) },
        { "a body that never ends", "/endless" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ex = exchange({}, { "GET", at(c.path), {}, {} });
        ASSERT_FALSE(ex.result.has_value());
        EXPECT_EQ(ex.result.error().code, Code::Network);
        std::string message = ex.result.error().message();
        EXPECT_EQ(message.substr(0, message.find('\n')), "Request failed: 127.0.0.1:" + std::to_string(s_peer->port()));
        EXPECT_NE(message.find("response body too large: the decoded body grew past 256 MiB"), std::string::npos)
            << message;
    }

    // Compressed bodies within the cap arrive decoded.
    auto small = exchange({}, { "GET", at("/gzip-zeros?mib=2"), {}, {} });
    ASSERT_TRUE(small.result.has_value()) << small.result.error().message();
    // 2 << 20 is 2,097,152 zero bytes, compared in full so that a cut or padded body would show.
    EXPECT_EQ(small.result->body, std::string(2 << 20, '\0'));
}

TEST_F(HostileServerTest, OversizedHeaderLineIsNamedAsSuch)
{
    // Together with the 60 KB header below, this pins the limit between two sizes: 150 KB is
    // refused with a cause that speaks of the header, and 60 KB passes whole.
    auto ex = exchange({}, { "GET", at("/long-header?kb=150"), {}, {} });
    ASSERT_FALSE(ex.result.has_value());
    std::string message = ex.result.error().message();
    EXPECT_EQ(message.substr(0, message.find('\n')), "Request failed: 127.0.0.1:" + std::to_string(s_peer->port()));
    EXPECT_NE(message.find("response header too large"), std::string::npos) << message;
    EXPECT_EQ(message.find("Out of memory"), std::string::npos) << message;

    auto fits = exchange({}, { "GET", at("/long-header?kb=60"), {}, {} });
    ASSERT_TRUE(fits.result.has_value()) << fits.result.error().message();
    EXPECT_EQ(header_of(*fits.result, "x-long").size(), 60u * 1024);
}

// Runs one nginx with five servers, four with TLS and one without, on certificates made for the
// suite. Tests pick a server by its index in s_ports.
class HttpsClientTest : public ::testing::Test {
protected:
    // The order matters: the configuration names certificate files and ports, so both must exist
    // before it is written and nginx starts.
    static void SetUpTestSuite()
    {
        s_pki = new test::Pki(test::make_pki());
        for (auto& port : s_ports)
            port = test::free_port();
        // Makes one TLS server whose answer contains the subject of the client's certificate,
        // which lets a test see whether a certificate arrived.
        auto server = [](int port, const std::string& cert, const std::string& extra) {
            return "server { listen 127.0.0.1:" + std::to_string(port) + " ssl; ssl_certificate " + path(cert)
                + ".pem; ssl_certificate_key " + path(cert) + ".key; " + extra
                + " location / { return 200 \"tls ok $ssl_client_s_dn\"; } }\n";
        };
        // The order must match the list beside s_ports. The plain server's /hop stays on the same
        // origin, while /far leads to the same port under the name localhost.
        std::string servers = server(s_ports[0], "server", "") + server(s_ports[1], "expired", "")
            + server(s_ports[2], "other", "")
            + server(s_ports[3], "server", "ssl_verify_client on; ssl_client_certificate " + path("ca") + ".pem;")
            + "server { listen 127.0.0.1:" + std::to_string(s_ports[4])
            + "; location /hop { return 302 /done; } location /far { return 302 http://localhost:"
            + std::to_string(s_ports[4]) + "/done; } location /done { return 200 \"done\"; } }\n";
        s_nginx = new test::Peer(test::start_nginx(s_pki->path("nginx"), servers, s_ports[0]));
        // start_nginx is given just the first port, so this waits until all five accept
        // connections.
        for (int port : s_ports)
            while (!test::accepts(port))
                std::this_thread::sleep_for(test::PEER_START_PAUSE);
    }
    // nginx goes first because its working directory lies inside the one being removed, and s_pki
    // goes last because its dir is needed for that removal.
    static void TearDownTestSuite()
    {
        delete s_nginx;
        std::filesystem::remove_all(s_pki->dir);
        delete s_pki;
    }
    static std::string path(const std::string& name) { return s_pki->path(name).string(); }
    static OutgoingRequest get(int port, const std::string& host = "127.0.0.1")
    {
        return { "GET", parse_url("https://" + host + ":" + std::to_string(port) + "/"), {}, {} };
    }

    static test::Pki* s_pki;
    static test::Peer* s_nginx;
    static int s_ports[5]; // valid, expired, other name, client certificate required, plain HTTP
};

test::Pki* HttpsClientTest::s_pki = nullptr;
test::Peer* HttpsClientTest::s_nginx = nullptr;
int HttpsClientTest::s_ports[5] = {};

TEST_F(HttpsClientTest, ServerCertificateChecks)
{
    std::string p0 = std::to_string(s_ports[0]), p1 = std::to_string(s_ports[1]), p2 = std::to_string(s_ports[2]);
    model::TlsConfig trusted { .ca_cert_path = path("ca.pem") };
    struct Case {
        const char* name;
        model::TlsConfig tls;
        OutgoingRequest request;
        std::string first_line; // empty: the request succeeds
    };
    // The expired and other-name rows trust the test authority, so that only the fault under test
    // remains. The insecure rows don't name it, so they show that an unknown authority is accepted
    // as well.
    const Case cases[] = {
        { "extra root trusted", trusted, get(s_ports[0]), "" },
        { "extra root by host name", trusted, get(s_ports[0], "localhost"), "" },
        { "system roots alone", {}, get(s_ports[0]),
            "Untrusted certificate: 127.0.0.1's certificate isn't signed by a trusted authority" },
        { "expired", trusted, get(s_ports[1]), "Expired certificate: 127.0.0.1's certificate has expired" },
        { "other name", trusted, get(s_ports[2]),
            "Certificate is for a different host: the certificate 127.0.0.1:" + p2
                + " presented doesn't cover 127.0.0.1" },
        { "insecure accepts the expired one", { .insecure_skip_verify = true }, get(s_ports[1]), "" },
        { "insecure accepts another name", { .insecure_skip_verify = true }, get(s_ports[2]), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ex = exchange({ .tls = c.tls }, c.request);
        if (c.first_line.empty()) {
            ASSERT_TRUE(ex.result.has_value()) << ex.result.error().message();
            EXPECT_TRUE(ex.result->body.starts_with("tls ok"));
            continue;
        }
        ASSERT_FALSE(ex.result.has_value());
        std::string message = ex.result.error().message();
        EXPECT_EQ(message.substr(0, message.find('\n')), c.first_line) << message;
    }
    (void)p0;
    (void)p1;
}

TEST_F(HttpsClientTest, ClientCertificates)
{
    model::TlsConfig pem { .ca_cert_path = path("ca.pem"), .client_cert_path = path("client.pem"),
        .client_key_path = path("client.key") };
    model::TlsConfig encrypted { .ca_cert_path = path("ca.pem"), .client_cert_path = path("client.pem"),
        .client_key_path = path("client-enc.key"), .client_cert_password = "secret" };
    // An archive brings its own key, so no key path is given. The upper-case extension here and
    // .pfx below must be recognised too.
    model::TlsConfig archive { .ca_cert_path = path("ca.pem"), .client_cert_path = path("client.P12"),
        .client_cert_password = "secret" };
    model::TlsConfig legacy_archive { .ca_cert_path = path("ca.pem"), .client_cert_path = path("client-legacy.pfx"),
        .client_cert_password = "secret" };
    for (const auto& tls : { pem, encrypted, archive, legacy_archive }) {
        SCOPED_TRACE(tls.client_cert_path + " " + tls.client_key_path);
        auto ex = exchange({ .tls = tls }, get(s_ports[3]));
        ASSERT_TRUE(ex.result.has_value()) << ex.result.error().message();
        EXPECT_EQ(ex.result->status, 200);
        // The subject in the body proves that nginx received the certificate, which the status
        // alone would not.
        EXPECT_NE(ex.result->body.find("CN=quoll-client"), std::string::npos) << ex.result->body;
    }
    // nginx answers a missing certificate with a page of its own, not an alert.
    auto without = exchange({ .tls = { .ca_cert_path = path("ca.pem") } }, get(s_ports[3]));
    ASSERT_TRUE(without.result.has_value());
    EXPECT_EQ(without.result->status, 400);
}

TEST_F(HttpsClientTest, RedirectsReuseTheConnectionOfTheSameOrigin)
{
    std::string base = "http://127.0.0.1:" + std::to_string(s_ports[4]);
    auto same = exchange({}, { "GET", parse_url(base + "/hop"), {}, {} });
    ASSERT_TRUE(same.result.has_value()) << same.result.error().message();
    EXPECT_EQ(same.result->body, "done");
    EXPECT_EQ(same.hops.size(), 1u);
    // Two requests over one connection: the redirect stayed on the same scheme, host and port.
    EXPECT_EQ(same.phases.connections, 1u);

    auto far = exchange({}, { "GET", parse_url(base + "/far"), {}, {} });
    ASSERT_TRUE(far.result.has_value()) << far.result.error().message();
    EXPECT_EQ(far.result->url, "http://localhost:" + std::to_string(s_ports[4]) + "/done");
    EXPECT_EQ(far.phases.connections, 2u);
}

TEST_F(HttpsClientTest, HandshakeAlertForAMissingClientCertificate)
{
    int port = test::free_port();
    // The capital -Verify makes a client certificate compulsory, so the handshake itself fails,
    // where nginx completes it and answers 400.
    test::Peer server({ "/usr/bin/openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                          "-cert", path("server.pem"), "-key", path("server.key"), "-CAfile", path("ca.pem"),
                          "-Verify", "1", "-www" },
        port);
    // The authority is given so that the server's certificate passes and the missing client
    // certificate is the one thing left to fail.
    auto ex = exchange({ .tls = { .ca_cert_path = path("ca.pem") } }, get(port));
    ASSERT_FALSE(ex.result.has_value());
    std::string message = ex.result.error().message();
    EXPECT_EQ(message.substr(0, message.find('\n')),
        "Client certificate required: 127.0.0.1:" + std::to_string(port)
            + " rejected the handshake: it wants a client certificate")
        << message;
}

}
}
