/*
 * Pins the exact text of engine errors, both as a plain message and as a JSON string. A table of
 * built errors is compared with literal texts, and network failures are compared with the
 * description their client error yields.
 */
#include "engine/engine_error.h"

#include <gtest/gtest.h>

namespace quoll::engine {
namespace {

// One row of the table: a label for failure output, an error already built, and the whole text it
// must give.
struct MessageCase {
    const char* name;
    EngineError error;
    std::string message;
};

TEST(EngineErrorTest, DisplayTexts)
{
    // The redirect rows sit on both sides of the plural rule: a limit of 1 gives "1 redirect",
    // while 0 gives "0 redirects". The empty method still keeps the space after the colon.
    const MessageCase cases[] = {
        { "invalid method", EngineError::invalid_method("GE T"), "invalid HTTP method: GE T" },
        { "empty method", EngineError::invalid_method(""), "invalid HTTP method: " },
        { "invalid url", EngineError::invalid_url("http://a b"), "invalid URL: http://a b" },
        { "one unresolved reference", EngineError::unresolved_variables("{{base}}", "{{base}}/users", "has"),
            "Unresolved variable: {{base}} has no value — check the active environment\n\ninvalid URL: {{base}}/users" },
        { "file", EngineError::file("/nope/key.pem", std::make_error_code(std::errc::no_such_file_or_directory)),
            "failed to read file '/nope/key.pem': No such file or directory" },
        { "tls", EngineError::tls("incorrect PKCS#12 password"),
            "TLS configuration error: incorrect PKCS#12 password" },
        { "limit of one is singular", EngineError::redirect_limit("  301 a → b", "", 1),
            "stopped after 1 redirect — raise Max redirects to follow further:\n  301 a → b" },
        { "limit of zero is plural", EngineError::redirect_limit("  (no redirects followed)", "s", 0),
            "stopped after 0 redirects — raise Max redirects to follow further:\n  (no redirects followed)" },
        { "refused", EngineError::redirect_refused("https://evil.test/x"),
            "refused to follow a redirect to https://evil.test/x: the request carries secrets that aren't allowed "
            "there" },
        { "other is the message alone", EngineError::other("pre-request script: boom"), "pre-request script: boom" },
        { "cancelled", EngineError::cancelled(), "request cancelled" },
    };
    for (const auto& c : cases) {
        // Names the row in a failure, since every row fails at the same line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.message(), c.message);
    }
}

TEST(EngineErrorTest, NetworkVariantIsTheDescription)
{
    // Compared with describe() rather than a literal, so rewording the description needs no change
    // here, but adding a prefix to it would fail.
    net_error::ClientError client { .kind = net_error::ClientError::Kind::Timeout, .text = "Timeout was reached" };
    auto error = EngineError::network_failure(client);
    EXPECT_EQ(error.message(), net_error::describe(client));
}

TEST(EngineErrorTest, SerialisedFormIsTheDisplayTextAsJsonString)
{
    // The quotes are part of the result. In the next case the message's two line breaks must come
    // out as the escapes \n\n, while the dash stays as it is.
    EXPECT_EQ(EngineError::cancelled().to_json(), "\"request cancelled\"");
    EXPECT_EQ(EngineError::unresolved_variables("{{a}}, {{b}}", "{{a}}{{b}}", "have").to_json(),
        "\"Unresolved variable: {{a}}, {{b}} have no value — check the active environment\\n\\ninvalid URL: "
        "{{a}}{{b}}\"");
}

}
}
