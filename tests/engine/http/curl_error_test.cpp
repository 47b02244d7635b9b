#include "engine/http/curl_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quoll::engine {
namespace {

// libcurl's failure codes as the transfer reports them, turned into the words
// a user reads. Failures that need the outside world (a name the system
// resolver does not know) are built here from what libcurl would report, so
// the suite never leaves 127.0.0.1.
TEST(CurlErrorTest, FailuresBecomeHeadlinesWithTheirCauses)
{
    struct Case {
        const char* name;
        CurlFailure failure;
        net_error::ClientError::Kind kind;
        std::string described;
    };
    const Case cases[] = {
        { "unknown host names the bare host",
            { CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: nope.invalid", 0, 0, "http://nope.invalid:8080/a" },
            net_error::ClientError::Kind::Connect,
            "Host not found: nope.invalid could not be resolved\n\n"
            // The lookup's display text holds its source, and the chain then
            // continues into that source.
            "Couldn't resolve host name: could not resolve nope.invalid: Could not resolve host: nope.invalid: "
            "Could not resolve host: nope.invalid" },
        { "unknown host without detail falls back to libcurl's text",
            { CURLE_COULDNT_RESOLVE_HOST, "", 0, 0, "http://nope.invalid/" },
            net_error::ClientError::Kind::Connect,
            "Host not found: nope.invalid could not be resolved\n\n"
            "Couldn't resolve host name: could not resolve nope.invalid: Couldn't resolve host name: "
            "Couldn't resolve host name" },
        { "refused keeps the system's reason",
            { CURLE_COULDNT_CONNECT, "Failed to connect", ECONNREFUSED, 0, "http://127.0.0.1:9/" },
            net_error::ClientError::Kind::Connect,
            "Connection refused: nothing is accepting connections on 127.0.0.1:9\n\n"
            "Couldn't connect to server: Failed to connect: Connection refused" },
        { "time-out",
            { CURLE_OPERATION_TIMEDOUT, "Operation timed out after 300 milliseconds", 0, 0, "http://127.0.0.1:9/" },
            net_error::ClientError::Kind::Timeout,
            "Timed out: the server didn't answer within the request's timeout\n\n"
            "Timeout was reached: Operation timed out after 300 milliseconds" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net_error::ClientError error = client_error_from_curl(c.failure);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.url, c.failure.url);
        EXPECT_EQ(net_error::describe(error), c.described);
    }
}

}
}
