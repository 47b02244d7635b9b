// The loopback redirect listener: every connection gets the fixed page, the
// callback's code, state or error decide the outcome, and nothing holds the
// listener beyond its limits.
#include "engine/oauth/oauth_listener.h"

#include "engine/peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>

namespace oauth = quoll::oauth;
using namespace std::chrono_literals;
using oauth::RedirectParams;

namespace {

// The \x escapes are UTF-8 bytes: the check mark and the dash take three each, which matters for
// the Content-Length below.
const std::string LISTENER_PAGE = "<html><body style='font-family:sans-serif;padding:2rem'>\xE2\x9C\x85 Authorization received "
                         "\xE2\x80\x94 you can close this window and return to Quoll.</body></html>";
// Content-Length counts bytes, not characters: the page has 143 characters, and its two three-byte
// symbols bring it to 147. Change the page and this number must change with it. LISTENER_PAGE has
// to be defined first, as the two strings are initialized in the order they are written.
const std::string ANSWER = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 147\r\nConnection: close\r\n\r\n"
    + LISTENER_PAGE;

// Readiness, not timing: how long the listener may wait for the test's
// connections before it gives up, far beyond what they take.
constexpr auto GENEROUS_WAIT = 60s;

// Returns a blocking socket that the caller must close, or -1 if the connection was refused.
int connect_to(int port)
{
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Collects bytes until the peer closes or an error such as a reset ends the loop. There is no
// timeout, so it relies on the listener closing each connection after its answer.
std::string read_all(int descriptor)
{
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(descriptor, buffer, sizeof buffer, 0)) > 0;)
        bytes.append(buffer, static_cast<size_t>(got));
    return bytes;
}

// Sends `request` on a fresh connection and returns everything the listener answered.
std::string send_and_read(int port, const std::string& request)
{
    // If no connection can be made, the text returned differs from ANSWER, so the caller's
    // comparison fails with a readable reason. Sending with MSG_NOSIGNAL turns a write to a closed
    // peer into an error code, where SIGPIPE would end the test program.
    int descriptor = connect_to(port);
    if (descriptor < 0)
        return "connect failed";
    (void)::send(descriptor, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer = read_all(descriptor);
    ::close(descriptor);
    return answer;
}

// The order of the members matters. They are destroyed in reverse, so outcome goes first, and a
// future from std::async waits in its destructor until accept_code has returned; the listener that
// call uses is still alive then.
struct Served {
    int port = 0;
    oauth::Listener listener;
    std::future<std::expected<oauth::ReceivedCode, oauth::OAuthError>> outcome;
};

Served serve(std::chrono::milliseconds wait = GENEROUS_WAIT, std::chrono::milliseconds read_timeout = oauth::CONNECTION_READ_TIMEOUT)
{
    int port = quoll::test::free_port();
    auto listener = oauth::Listener::bind(oauth::LISTENER_ADDRESS, static_cast<uint16_t>(port));
    // Fatal GoogleTest assertions cannot be used in a function that returns a value, so a failed
    // bind is thrown and reported as a failure of the calling test.
    if (!listener)
        throw std::runtime_error(listener.error().message());
    Served served { port, std::move(*listener), {} };
    // An absolute point in time, fixed before the thread starts: connections that are answered and
    // ignored do not extend it.
    auto deadline = std::chrono::steady_clock::now() + wait;
    // The async policy forces a thread of its own. A deferred task would not start until get() is
    // called, and a client reading its answer before that would wait forever.
    served.outcome = std::async(std::launch::async, [&listener = served.listener, deadline, read_timeout] {
        return oauth::accept_code(listener, deadline, read_timeout);
    });
    return served;
}

std::string get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

TEST(OAuthListener, AnswersEveryConnectionWithTheFixedPageAndWaitsForTheCallback)
{
    auto served = serve();
    // Each of these is answered but does not end the wait: wrong path, wrong method, or no code
    // and no error in the query. A state alone is ignored too, whereas a code alone ends the flow,
    // as the next test shows.
    const char* ignored[] = {
        "GET /favicon.ico HTTP/1.1\r\n\r\n",
        "HEAD /callback?code=c&state=s HTTP/1.1\r\n\r\n",
        "GET /callback HTTP/1.1\r\n\r\n",
        "GET /callback?foo=bar HTTP/1.1\r\n\r\n",
        "GET /callback/?code=c&state=s HTTP/1.1\r\n\r\n",
        "GET /callback?state=only HTTP/1.1\r\n\r\n",
        "not http at all\r\n",
        "", // a peer that closes without a word
    };
    for (const char* request : ignored) {
        SCOPED_TRACE(request);
        // Done by hand and not through send_and_read, because the sending side has to be shut
        // down. That gives the listener an end of input at once; for the empty request it would
        // otherwise sit out its read timeout.
        int descriptor = connect_to(served.port);
        ASSERT_GE(descriptor, 0);
        (void)::send(descriptor, request, std::strlen(request), MSG_NOSIGNAL);
        ::shutdown(descriptor, SHUT_WR);
        EXPECT_EQ(read_all(descriptor), ANSWER);
        ::close(descriptor);
        // A wait of zero just polls: "timeout" means that accept_code is still running and this
        // request did not settle the outcome.
        EXPECT_EQ(served.outcome.wait_for(0s), std::future_status::timeout);
    }
    EXPECT_EQ(send_and_read(served.port, get("/callback?code=the-code&state=the-state")), ANSWER);
    auto outcome = served.outcome.get();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->code, "the-code");
    EXPECT_EQ(outcome->state, "the-state");
}

TEST(OAuthListener, EndsTheFlowOnADeniedOrBrokenRedirectAfterAnswering)
{
    struct Case {
        const char* name;
        const char* target;
        const char* expected;
    };
    // An error outranks a code in the same redirect. Its value is percent-decoded before it enters
    // the message, so "access%20denied" reads "access denied".
    const Case cases[] = {
        { "denied, even with a code", "/callback?error=access_denied&code=x&state=y",
            "authorization flow error: authorization denied: access_denied" },
        { "denied, value decoded", "/callback?error=access%20denied", "authorization flow error: authorization denied: access denied" },
        { "code without state", "/callback?code=abc", "authorization flow error: missing code/state in redirect" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each of these redirects ends accept_code, so every case needs a listener of its own.
        auto served = serve();
        EXPECT_EQ(send_and_read(served.port, get(c.target)), ANSWER);
        auto outcome = served.outcome.get();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message(), c.expected);
    }
}

TEST(OAuthListener, ASilentConnectionIsDroppedAfterItsReadTimeOut)
{
    // The read limit of 50 ms applies to one connection, the long wait to the whole flow; the
    // silent peer should use up the first without touching the second.
    auto served = serve(GENEROUS_WAIT, 50ms);
    // Connects first, so it is ahead in the queue and the real callback has to wait until the
    // listener lets go of it.
    int silent = connect_to(served.port);
    ASSERT_GE(silent, 0);
    // The listener gives up on the silent connection, answers it and takes the next.
    EXPECT_EQ(send_and_read(served.port, get("/callback?code=c&state=s")), ANSWER);
    EXPECT_EQ(read_all(silent), ANSWER);
    ::close(silent);
    auto outcome = served.outcome.get();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->code, "c");
}

TEST(OAuthListener, TheOverallLimitEndsTheWait)
{
    {
        // Nobody connects here, so the deadline has to end the wait for a connection itself.
        auto served = serve(100ms);
        auto outcome = served.outcome.get();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message(), "authorization flow error: timed out waiting for authorization");
    }
    {
        // A connection that never ends its line keeps the listener on it until the limit.
        auto served = serve(100ms, GENEROUS_WAIT);
        // The 20 bytes sent below already contain a code, but without a line end they are not yet
        // a request. The socket stays open until the outcome is in, so the listener sees no end of
        // input either and the overall deadline has to cut the read short.
        int silent = connect_to(served.port);
        ASSERT_GE(silent, 0);
        (void)::send(silent, "GET /callback?code=c", 20, MSG_NOSIGNAL);
        auto outcome = served.outcome.get();
        ::close(silent);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().message(), "authorization flow error: timed out waiting for authorization");
    }
}

TEST(OAuthListener, AnOversizedRequestLineIsAnsweredAndIgnored)
{
    auto served = serve();
    // Reading stops past the limit: a code that comes later is never seen.
    std::string huge = "GET /callback?pad=" + std::string(80'000, 'a') + "&code=c&state=s HTTP/1.1\r\n\r\n";
    int descriptor = connect_to(served.port);
    ASSERT_GE(descriptor, 0);
    (void)::send(descriptor, huge.data(), huge.size(), MSG_NOSIGNAL);
    std::string answer = read_all(descriptor);
    ::close(descriptor);
    // Just the start of what was read is compared with the fixed answer.
    EXPECT_EQ(answer.substr(0, ANSWER.size()), ANSWER);
    // Still waiting, so the code behind the 80,000 bytes of padding was not taken; the next
    // request then ends the flow as usual.
    EXPECT_EQ(served.outcome.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(send_and_read(served.port, get("/callback?code=next&state=s")), ANSWER);
    auto outcome = served.outcome.get();
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_EQ(outcome->code, "next");
}

TEST(OAuthListener, ABusyPortCannotBeBound)
{
    int port = quoll::test::free_port();
    auto first = oauth::Listener::bind(oauth::LISTENER_ADDRESS, static_cast<uint16_t>(port));
    ASSERT_TRUE(first) << first.error().message();
    auto second = oauth::Listener::bind(oauth::LISTENER_ADDRESS, static_cast<uint16_t>(port));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(),
        "authorization flow error: cannot bind redirect port " + std::to_string(port) + ": Address already in use");
    // Closing the first listener must release the port at once, which the second bind on the same
    // number confirms.
    first->close();
    EXPECT_TRUE(oauth::Listener::bind(oauth::LISTENER_ADDRESS, static_cast<uint16_t>(port)));
}

TEST(OAuthListener, RecognisesOnlyAGetOfTheCallbackPath)
{
    struct Case {
        const char* line;
        bool expected;
    };
    // The line is split on runs of blanks or tabs, leading ones included, and the version may be
    // missing. The method is case-sensitive and the path must match exactly up to the "?", so a
    // trailing slash, a longer name or an absolute URL is not the callback.
    const Case cases[] = {
        { "GET /callback HTTP/1.1", true },
        { "GET /callback?code=a&state=b HTTP/1.1", true },
        { "GET   /callback?x   HTTP/1.1", true },
        { "GET\t/callback", true },
        { "GET /callback?", true },
        { "  GET /callback HTTP/1.1", true },
        { "get /callback HTTP/1.1", false },
        { "HEAD /callback HTTP/1.1", false },
        { "POST /callback HTTP/1.1", false },
        { "GET /callback/ HTTP/1.1", false },
        { "GET /callbackx HTTP/1.1", false },
        { "GET /favicon.ico HTTP/1.1", false },
        { "GET http://localhost/callback HTTP/1.1", false },
        { "GET", false },
        { "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(oauth::is_callback_request(c.line), c.expected);
    }
}

TEST(OAuthListener, ReadsCodeStateAndErrorFromTheTarget)
{
    struct Case {
        const char* target;
        RedirectParams expected;
    };
    // The expected fields are code, state and error. Of repeated keys the last one counts. "+"
    // stays a plus, unlike in form decoding, so a code containing one arrives intact. Broken
    // escapes, and bytes such as %FF%FE that are not valid UTF-8, are kept as written. Keys are
    // matched literally, so "Code" and "co%64e" do not count. In "a=1?code=2" the second "?"
    // belongs to the value of a, so no code is found.
    const Case cases[] = {
        { "/callback", {} },
        { "/callback?", {} },
        { "/callback?code=abc&state=xyz", { "abc", "xyz", std::nullopt } },
        { "/callback?code=a%2Bb&state=s", { "a+b", "s", std::nullopt } },
        { "/callback?code=a+b&state=s", { "a+b", "s", std::nullopt } },
        { "/callback?state=1&code=c&state=2", { "c", "2", std::nullopt } },
        { "/callback?code&state=", { "", "", std::nullopt } },
        { "/callback?code=x=y", { "x=y", std::nullopt, std::nullopt } },
        { "/callback?code=%zz%4", { "%zz%4", std::nullopt, std::nullopt } },
        { "/callback?code=%C3%A9", { "\xC3\xA9", std::nullopt, std::nullopt } },
        { "/callback?code=%FF%FE", { "%FF%FE", std::nullopt, std::nullopt } },
        { "/callback?Code=a&co%64e=b&error=e", { std::nullopt, std::nullopt, "e" } },
        { "/callback?&&code=c&", { "c", std::nullopt, std::nullopt } },
        { "/callback?a=1?code=2", { std::nullopt, std::nullopt, std::nullopt } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(oauth::parse_redirect(c.target), c.expected);
    }
}

}
