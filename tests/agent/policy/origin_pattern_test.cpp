/*
 * Tests how an origin pattern is parsed, printed, matched against URLs and carried in JSON.
 * Parsing normalises the text once, and matching then compares the stored scheme, host and port
 * with those of an already parsed URL, so the tables check each stage separately. The two parsers
 * meet in the matching tests: the pattern keeps its host nearly as written, while the URL parser
 * canonicalises its own. The last test runs the same hosts through Node to confirm when the two
 * forms coincide, and is skipped where Node can't be started.
 */
#include "agent/policy/origin_pattern.h"

#include "codec/codec.h"
#include "support/process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using quoll::agent_policy::is_loopback;
using quoll::agent_policy::OriginPattern;
using quoll::url::Url;

namespace {

// One row holds either an accepted pattern or a refusal. A non-null error selects the refusal
// branch of the loop, which never reads the other fields, so they may be null there; an accepted
// row must fill scheme, host and text.
struct ParseCase {
    const char* input;
    // Either the pattern (scheme, host, port, text) or the error message.
    const char* scheme;
    // The host as the pattern stores it: lower-cased in ASCII, with IPv6 brackets and a leading
    // wildcard label kept as part of the text.
    const char* host;
    // The effective port, so an input without one expects its scheme's default: 443 for https, 80
    // for http.
    unsigned port;
    const char* text;
    const char* error;
};

// The pattern and the URL go through different parsers, so both are given as raw text and the row
// states only the final verdict.
struct MatchCase {
    const char* pattern;
    const char* url;
    bool matches;
};

}

TEST(OriginPattern, ParsesAndPrintsOrRefusesWithTheFirstFailingRule)
{
    const ParseCase cases[] = {
        { "  HTTPS://LocalHost:8080/  ", "https", "localhost", 8080, "https://localhost:8080", nullptr },
        { "http://localhost", "http", "localhost", 80, "http://localhost", nullptr },
        { "http://localhost:80", "http", "localhost", 80, "http://localhost", nullptr },
        { "https://h:443", "https", "h", 443, "https://h", nullptr },
        { "https://h:80", "https", "h", 80, "https://h:80", nullptr },
        { "https://h:+8443", "https", "h", 8443, "https://h:8443", nullptr },
        { "https://h:0080", "https", "h", 80, "https://h:80", nullptr },
        { "https://h:0", "https", "h", 0, "https://h:0", nullptr },
        { "https://h:65535", "https", "h", 65535, "https://h:65535", nullptr },
        { "https://[::1]", "https", "[::1]", 443, "https://[::1]", nullptr },
        { "https://[::1]:8443", "https", "[::1]", 8443, "https://[::1]:8443", nullptr },
        { "https://::1", "https", "::1", 443, "https://::1", nullptr },
        { "http://::1", "http", "::1", 80, "http://::1", nullptr },
        { "http://[::1]:3000/", "http", "[::1]", 3000, "http://[::1]:3000", nullptr },
        { "http://127.0.0.1:3000", "http", "127.0.0.1", 3000, "http://127.0.0.1:3000", nullptr },
        { "HTTP://LOCALHOST", "http", "localhost", 80, "http://localhost", nullptr },
        { "https://*.Example.COM", "https", "*.example.com", 443, "https://*.example.com", nullptr },
        { "https://*.a.b:8443", "https", "*.a.b", 8443, "https://*.a.b:8443", nullptr },
        { "https://a..b", "https", "a..b", 443, "https://a..b", nullptr },
        { "https://BÜCHER.de", "https", "bÜcher.de", 443, "https://bÜcher.de", nullptr },
        { "\u00a0\u2003https://h\u3000\n", "https", "h", 443, "https://h", nullptr },

        { "localhost:80", nullptr, nullptr, 0, nullptr, "`localhost:80`: expected scheme://host" },
        { "  ftp://x ", nullptr, nullptr, 0, nullptr, "`ftp://x`: only http and https origins" },
        { "://h", nullptr, nullptr, 0, nullptr, "`://h`: only http and https origins" },
        { "https://", nullptr, nullptr, 0, nullptr, "`https://`: an origin is scheme://host[:port], with no path, query or credentials" },
        { "https:///", nullptr, nullptr, 0, nullptr, "`https:///`: an origin is scheme://host[:port], with no path, query or credentials" },
        { "https://h//", nullptr, nullptr, 0, nullptr, "`https://h//`: an origin is scheme://host[:port], with no path, query or credentials" },
        { "https://user@h", nullptr, nullptr, 0, nullptr, "`https://user@h`: an origin is scheme://host[:port], with no path, query or credentials" },
        { "https://h/a", nullptr, nullptr, 0, nullptr, "`https://h/a`: an origin is scheme://host[:port], with no path, query or credentials" },
        { "https://h?q", nullptr, nullptr, 0, nullptr, "`https://h?q`: an origin is scheme://host[:port], with no path, query or credentials" },
        { "https://h#f", nullptr, nullptr, 0, nullptr, "`https://h#f`: an origin is scheme://host[:port], with no path, query or credentials" },
        { "https://h:", nullptr, nullptr, 0, nullptr, "`https://h:`: bad port ``" },
        { "https://h:70000", nullptr, nullptr, 0, nullptr, "`https://h:70000`: bad port `70000`" },
        { "https://h:-1", nullptr, nullptr, 0, nullptr, "`https://h:-1`: bad port `-1`" },
        { "https://h:+", nullptr, nullptr, 0, nullptr, "`https://h:+`: bad port `+`" },
        { "https://h:8a", nullptr, nullptr, 0, nullptr, "`https://h:8a`: bad port `8a`" },
        { "https://[::1]:x", nullptr, nullptr, 0, nullptr, "`https://[::1]:x`: bad port `x`" },
        { "https://:443", nullptr, nullptr, 0, nullptr, "`https://:443`: a wildcard may only be a leading `*.` label" },
        { "https://*", nullptr, nullptr, 0, nullptr, "`https://*`: a wildcard may only be a leading `*.` label" },
        { "https://*.", nullptr, nullptr, 0, nullptr, "`https://*.`: a wildcard may only be a leading `*.` label" },
        { "https://a*.b", nullptr, nullptr, 0, nullptr, "`https://a*.b`: a wildcard may only be a leading `*.` label" },
        { "https://*.*.b", nullptr, nullptr, 0, nullptr, "`https://*.*.b`: a wildcard may only be a leading `*.` label" },
        { "https://*.com", nullptr, nullptr, 0, nullptr, "`https://*.com`: a wildcard needs at least two labels after it (e.g. `*.example.com`)" },
        { "http://example.com", nullptr, nullptr, 0, nullptr, "`http://example.com`: plain http is only allowed for localhost; use https" },
        { "http://*.localhost.dev", nullptr, nullptr, 0, nullptr, "`http://*.localhost.dev`: plain http is only allowed for localhost; use https" },
        { "http://127.0.0.2", nullptr, nullptr, 0, nullptr, "`http://127.0.0.2`: plain http is only allowed for localhost; use https" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto pattern = OriginPattern::parse(c.input);
        if (c.error) {
            // The streamed text is evaluated only when the assertion fails, which is exactly when
            // a pattern exists to be dereferenced.
            ASSERT_FALSE(pattern.has_value()) << pattern->text();
            EXPECT_EQ(pattern.error().message(), c.error);
            continue;
        }
        // This has to abort rather than continue, because the lines below dereference the pattern.
        ASSERT_TRUE(pattern.has_value()) << pattern.error().message();
        EXPECT_EQ(pattern->scheme, c.scheme);
        EXPECT_EQ(pattern->host, c.host);
        EXPECT_EQ(pattern->port, c.port);
        EXPECT_EQ(pattern->text(), c.text);
        // The text form reads back as the same pattern.
        auto again = OriginPattern::parse(pattern->text());
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *pattern);
    }
}

TEST(OriginPattern, MatchesSchemeHostAndPortOfParsedUrls)
{
    const MatchCase cases[] = {
        { "https://h", "https://h/", true },
        { "https://h", "https://h:443/", true },
        { "https://h:443", "https://h/x?y#z", true },
        { "https://h", "https://h:8443/", false },
        { "https://h:8443", "https://h:8443/", true },
        { "https://h", "http://h/", false },
        { "https://h", "wss://h/", false },
        { "https://h", "https://H/", true },
        { "https://h", "https://user:pw@h/", true },
        { "https://h", "https://hh/", false },
        { "https://h", "https://h.example/", false },
        { "https://*.example.com", "https://a.example.com/", true },
        { "https://*.example.com", "https://a.b.Example.COM/", true },
        { "https://*.example.com", "https://example.com/", false },
        { "https://*.example.com", "https://badexample.com/", false },
        { "https://*.example.com", "https://.example.com/", false },
        { "https://*.example.com", "https://a.example.com:8443/", false },
        { "https://[::1]", "https://[::1]/", true },
        { "https://[::1]", "https://[0:0::1]/", true },
        { "https://::1", "https://[::1]/", false },
        { "http://localhost:3000", "http://localhost:3000/a", true },
        { "http://localhost:3000", "http://LOCALHOST:3000/", true },
        { "http://localhost", "http://localhost:80/", true },
        { "http://127.0.0.1", "http://127.1/", true },
        { "https://h", "data:text/plain,x", false },
        { "https://h", "mailto:x@h", false },
        { "https://h", "file:///h", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
        auto pattern = OriginPattern::parse(c.pattern);
        ASSERT_TRUE(pattern.has_value()) << pattern.error().message();
        auto target = Url::parse(c.url);
        // A URL that failed to parse must stop the test here, since a row expecting false would
        // otherwise dereference nothing.
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(pattern->matches(*target), c.matches);
    }
}

TEST(OriginPattern, LoopbackHostsAreExactLowerCaseNames)
{
    // Both IPv6 spellings are listed because a pattern host may be stored with or without
    // brackets.
    for (const char* host : { "localhost", "127.0.0.1", "::1", "[::1]" })
        EXPECT_TRUE(is_loopback(host)) << host;
    // The function does no normalising of its own: callers must pass a host that is already
    // lower-cased and canonical, as `[0:0::1]` is refused although it names the same address as
    // `[::1]`.
    for (const char* host : { "LOCALHOST", "127.0.0.2", "[0:0::1]", "localhost.", "", "*.localhost" })
        EXPECT_FALSE(is_loopback(host)) << host;
}

TEST(OriginPattern, TravelsInJsonAsItsTextAndRefusesBadTextWithItsMessage)
{
    // Mixed case, an explicit default port and a trailing slash are used together so that the JSON
    // below can only come from the canonical text, not from the input.
    auto pattern = OriginPattern::parse("https://Api.Example.com:443/");
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(quoll::codec::to_json_compact(std::vector { *pattern }), R"(["https://api.example.com"])");

    // Reading goes through the pattern's own parser, so port 80 on http disappears again when the
    // result is printed.
    auto read = quoll::codec::from_json_text<std::vector<OriginPattern>>(R"(["http://localhost:80"])");
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read->at(0).text(), "http://localhost");

    auto refused = quoll::codec::from_json_text<std::vector<OriginPattern>>(R"(["http://example.com"])");
    ASSERT_FALSE(refused.has_value());
    // The rule's message has to come through the codec unchanged, so that someone editing the JSON
    // sees which rule the pattern broke.
    EXPECT_EQ(refused.error().text(), "`http://example.com`: plain http is only allowed for localhost; use https");
}

// Patterns are compared as written, so a pattern matches a request to the
// same host text exactly when the WHATWG host parser leaves that text as it
// is. Node's URL is the reference parser: for every host below, the pattern
// must match the URL spelled with the same host if and only if Node's
// canonical hostname and port are the pattern's.
TEST(OriginPattern, MatchingAgreesWithNodeHostParsing)
{
    // A non-zero status covers both a missing program and one that fails to start; the
    // redirections keep its output out of the test log.
    if (std::system("node --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node is not installed";
    // Some entries carry a port as well as a host. The mix includes texts that URL parsing leaves
    // alone, texts it rewrites (`0x7f.0.0.1`, `2130706433`, `bücher.de`) and texts it may refuse,
    // such as the unclosed `[::1`.
    const std::vector<std::string> hosts {
        "example.com", "EXAMPLE.com", "example.com.", "a..b", "xn--bcher-kva.de", "bücher.de", "BÜCHER.de",
        "ﬀ.example", "ab\u00adc.de", "127.0.0.1", "0x7f.0.0.1", "2130706433", "127.1", "1.2.3.4.5",
        "[::1]", "[0:0:0:0:0:0:0:1]", "[::FFFF:127.0.0.1]", "::1", "[::1", "exa%41mple.com", "a_b.example",
        "localhost", "LOCALHOST", "example.com:8443", "example.com:443", "[::1]:8443", "x.y.z:0",
    };
    // Both URL parsers read their input from this array, so they are judged on identical strings,
    // in the order of `hosts`.
    nlohmann::json input = nlohmann::json::array();
    for (const auto& host : hosts)
        input.push_back("https://" + host + "/");
    // The script answers each URL with its hostname and port, or null when Node's constructor
    // throws, so one bad host doesn't lose the answers for the rest. Passing the list as a file
    // spares it from shell quoting.
    auto result = quoll::test::run_command(
        "node -e \"const urls = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));"
        " console.log(JSON.stringify(urls.map(u => { try { const p = new URL(u);"
        " return { hostname: p.hostname, port: p.port }; } catch { return null; } })));\"",
        input.dump(), quoll::test::InputVia::FileArgument);
    ASSERT_EQ(result.status, 0) << result.output;
    auto answers = nlohmann::json::parse(result.output);
    // Answers are matched to hosts by index alone, so a differing count would make the loop
    // compare the wrong pairs.
    ASSERT_EQ(answers.size(), hosts.size());

    for (size_t i = 0; i < hosts.size(); ++i) {
        SCOPED_TRACE(hosts[i]);
        const auto& node = answers[i];
        auto ours = Url::parse(input[i].get<std::string>());
        ASSERT_EQ(ours.has_value(), !node.is_null()) << "our URL parser and Node disagree on whether it parses";
        auto pattern = OriginPattern::parse("https://" + hosts[i]);
        // With no pattern or no URL there is nothing to match; agreement on whether the URL parses
        // has already been checked above.
        if (!pattern || !ours)
            continue;
        EXPECT_EQ(ours->hostname(), node["hostname"].get<std::string>());
        std::string node_port = node["port"].get<std::string>();
        // Node reports an empty port when the URL uses its scheme's default, and each URL here is
        // https, so empty means 443. `example.com:443` therefore compares as 443 and
        // `example.com:8443` as 8443.
        unsigned port = node_port.empty() ? 443 : static_cast<unsigned>(std::stoul(node_port));
        bool same_origin = node["hostname"].get<std::string>() == pattern->host && port == pattern->port;
        EXPECT_EQ(pattern->matches(*ours), same_origin);
    }
}
