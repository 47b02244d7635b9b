// The token request: reading a token endpoint's answer, and a request that
// cannot be sent or is never answered.
#include "engine/oauth/oauth_token_request.h"

#include "engine/oauth/oauth_token_request_internal.h"
#include "engine/peer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace oauth = quoll::oauth;
using namespace std::chrono_literals;
using oauth::TokenResult;

namespace {

// Each row hands a status and a body straight to read_token_response, so no server or socket takes
// part. A success has to equal the expected TokenResult in full; a failure is judged by its
// complete message text.
TEST(OAuthTokenResponse, ReadsTheAnswerAsTheTokenEndpointWroteIt)
{
    // Whether `expected` holds a value decides which half of the loop a row takes. Success rows
    // leave `error` at its null default, so a row without `expected` has to supply the message.
    struct Case {
        const char* name;
        uint16_t status;
        const char* body;
        std::optional<TokenResult> expected;
        const char* error = nullptr;
    };
    // Only the access token is required: it must be a string, but may be empty. Other members of
    // the wrong type count as absent, which for the type means "Bearer". The lifetime must be
    // written as a plain unsigned integer: 18446744073709551615 is 2^64 - 1 and still fits, one
    // more gives no lifetime instead of wrapping to 0, and 3600.0 or 36e2 are dropped although
    // their values are whole.
    const Case cases[] = {
        { "every member", 200, R"({"access_token":"a","refresh_token":"r","expires_in":3600,"token_type":"mac"})",
            TokenResult { "a", "r", 3600, "mac" } },
        { "without type, Bearer", 200, R"({"access_token":"a"})", TokenResult { "a", std::nullopt, std::nullopt, "Bearer" } },
        { "type not a string", 200, R"({"access_token":"a","token_type":5})", TokenResult { "a", std::nullopt, std::nullopt, "Bearer" } },
        { "empty access token accepted", 201, R"({"access_token":""})", TokenResult { "", std::nullopt, std::nullopt, "Bearer" } },
        { "empty refresh token is one", 200, R"({"access_token":"a","refresh_token":""})", TokenResult { "a", "", std::nullopt, "Bearer" } },
        { "null refresh token is none", 200, R"({"access_token":"a","refresh_token":null})", TokenResult { "a", std::nullopt, std::nullopt, "Bearer" } },
        { "number refresh token is none", 200, R"({"access_token":"a","refresh_token":7})", TokenResult { "a", std::nullopt, std::nullopt, "Bearer" } },
        { "lifetime as text is none", 200, R"({"access_token":"a","expires_in":"3600"})", TokenResult { "a", std::nullopt, std::nullopt, "Bearer" } },
        { "lifetime with a fraction is none", 200, R"({"access_token":"a","expires_in":3600.0})", TokenResult { "a", std::nullopt, std::nullopt, "Bearer" } },
        { "lifetime with an exponent is none", 200, R"({"access_token":"a","expires_in":36e2})", TokenResult { "a", std::nullopt, std::nullopt, "Bearer" } },
        { "negative lifetime is none", 200, R"({"access_token":"a","expires_in":-1})", TokenResult { "a", std::nullopt, std::nullopt, "Bearer" } },
        { "null lifetime is none", 200, R"({"access_token":"a","expires_in":null})", TokenResult { "a", std::nullopt, std::nullopt, "Bearer" } },
        { "zero lifetime", 200, R"({"access_token":"a","expires_in":0})", TokenResult { "a", std::nullopt, 0, "Bearer" } },
        { "largest lifetime", 200, R"({"access_token":"a","expires_in":18446744073709551615})", TokenResult { "a", std::nullopt, UINT64_MAX, "Bearer" } },
        { "lifetime beyond the range is none", 200, R"({"access_token":"a","expires_in":18446744073709551616})", TokenResult { "a", std::nullopt, std::nullopt, "Bearer" } },
        { "other members ignored", 200, R"({"access_token":"a","scope":"x","id_token":"y"})", TokenResult { "a", std::nullopt, std::nullopt, "Bearer" } },
        { "401 with its body as received", 401, "{\"error\": \"invalid_client\"}\n", std::nullopt,
            "token endpoint error: 401 Unauthorized: {\"error\": \"invalid_client\"}\n" },
        { "400", 400, "", std::nullopt, "token endpoint error: 400 Bad Request: " },
        { "a redirect is not followed", 302, "moved", std::nullopt, "token endpoint error: 302 Found: moved" },
        { "a code without a phrase", 299 + 300, "x", std::nullopt, "token endpoint error: 599 <unknown status code>: x" },
        { "not JSON", 200, "<html>oops</html>", std::nullopt, "token endpoint error: invalid token response: <html>oops</html>" },
        { "invalid UTF-8 replaced", 200, "\xFF", std::nullopt, "token endpoint error: invalid token response: \xEF\xBF\xBD" },
        { "no access token", 200, R"({"token_type":"Bearer"})", std::nullopt,
            "token endpoint error: no access_token in response: {\"token_type\":\"Bearer\"}" },
        { "access token not a string", 200, R"({"access_token":5})", std::nullopt,
            "token endpoint error: no access_token in response: {\"access_token\":5}" },
        { "not an object", 200, R"(["access_token"])", std::nullopt,
            "token endpoint error: no access_token in response: [\"access_token\"]" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = oauth::read_token_response(c.status, c.body);
        // The ASSERT has to come before the dereference, since reading the value of a failed
        // result is undefined. It also ends the whole test, so rows after a failing one are not
        // run.
        if (c.expected) {
            ASSERT_TRUE(read) << read.error().message();
            EXPECT_EQ(*read, *c.expected);
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), c.error);
    }
}

TEST(OAuthTokenRequest, FailsWithTheClientErrorWhenNothingUsefulCanBeSent)
{
    // Only the start of each message is compared, because the client can append its own detail
    // after the general text.
    struct Case {
        const char* name;
        std::string url;
        const char* expected_start;
    };
    // Taken before the table because the last URL contains it. free_port closes its probing socket
    // before returning, so no listener is left on the port.
    int closed_port = quoll::test::free_port();
    const Case cases[] = {
        { "not a URL", "token endpoint", "token request failed: builder error" },
        { "a scheme that is never fetched", "file:///etc/passwd", "token request failed: builder error: URL scheme is not allowed" },
        { "nobody listening", "http://127.0.0.1:" + std::to_string(closed_port) + "/token",
            "token request failed: Couldn't connect to server" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = oauth::post_token(c.url, { { "grant_type", "client_credentials" } });
        ASSERT_FALSE(result);
        // All three rows share the Http code, even the two whose URL is turned down before any
        // connection is tried; the message is what tells them apart.
        EXPECT_EQ(result.error().code, oauth::OAuthError::Code::Http);
        EXPECT_TRUE(result.error().message().starts_with(c.expected_start)) << result.error().message();
    }
}

TEST(OAuthTokenRequest, ASilentEndpointEndsWithTheTimeOut)
{
    // A server that takes the connection into its backlog and never answers.
    int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Value-initialisation leaves the port at 0, which makes bind pick a free one; getsockname
    // reads the chosen number back below.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // From here on the kernel completes handshakes by itself, so the client connects and then
    // waits for an answer. Without listen the connection would be refused and the test would see a
    // connect error instead of a time-out.
    ASSERT_EQ(::listen(silent, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    // The port is stored in network byte order. Port 8080 is 0x1F90; read unconverted on a
    // little-endian machine it would appear as 0x901F, which is 36895.
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/token";

    // The short limit keeps the test quick. The listening socket must stay open until the call
    // returns, and it is closed before the first ASSERT so that a failing check does not leak it.
    auto result = oauth::post_token(url, { { "grant_type", "client_credentials" } }, 100ms);
    ::close(silent);
    ASSERT_FALSE(result);
    // The kind is checked besides the text, so callers can recognise a time-out without parsing
    // the message.
    EXPECT_EQ(result.error().network.kind, quoll::net_error::ClientError::Kind::Timeout);
    EXPECT_TRUE(result.error().message().starts_with("token request failed: Timeout was reached"))
        << result.error().message();
}

}
