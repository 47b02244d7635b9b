/*
 * Pins the cookie code from the bottom up: parsing of dates and Set-Cookie lines, then domain and
 * path matching, then jars that store cookies and build the Cookie header for a URL. Jars from
 * Jar::isolated() keep their state to themselves. The free functions set, list, delete_cookie and
 * clear work on one process-wide jar, reached directly through jar_cell(), so the tests that use
 * it clear it at both ends. The last test wraps a jar in a RecordingJar, which notes incoming
 * lines and hands them on.
 */
#include "engine/http/cookies.h"

#include "codec/codec.h"
#include "engine/http/cookies_internal.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quoll::cookies {
namespace {

using namespace std::chrono;

}

// GoogleTest finds PrintTo through argument-dependent lookup, which would miss it inside an
// unnamed namespace; that is why those namespaces close and reopen around it. The two flags print
// as adjacent digits, so "10" means secure but not HTTP-only, and a missing expiry prints as "-".
void PrintTo(const CookieInfo& c, std::ostream* os)
{
    *os << c.domain << " " << c.path << " " << c.name << "=" << c.value << " " << c.secure << c.http_only << " "
        << c.expires.value_or("-");
}

namespace {

url::Url parse_url(std::string_view text)
{
    auto url = url::Url::parse(text);
    EXPECT_TRUE(url.has_value()) << text;
    return *url;
}

// Built from sys_days, which counts in UTC, so the expected instants don't depend on the time zone
// of the machine.
Instant utc(int y, unsigned m, unsigned d, int hh, int mm, int ss)
{
    return sys_days { year { y } / month { m } / day { d } } + hours { hh } + minutes { mm } + seconds { ss };
}

struct DateCase {
    const char* name;
    std::string_view text;
    // No value means the text must be refused.
    std::optional<Instant> expected;
};

// RFC 6265 §5.1.1, and the formats that the RFC's grammar is built to accept.
TEST(CookieDateTest, ParsesTheRfcGrammar)
{
    // The accepted forms put their fields in different orders (asctime has the time before the
    // year), so position alone can't identify a field. Two-digit years split at 70: 94 becomes
    // 1994 and 30 becomes 2030. February 30 passes a plain 1 to 31 range check and is refused only
    // because no such date exists.
    const DateCase cases[] = {
        { "rfc 1123", "Wed, 21 Oct 2015 07:28:00 GMT", utc(2015, 10, 21, 7, 28, 0) },
        { "rfc 850 two-digit year", "Sunday, 06-Nov-94 08:49:37 GMT", utc(1994, 11, 6, 8, 49, 37) },
        { "asctime", "Sun Nov  6 08:49:37 1994", utc(1994, 11, 6, 8, 49, 37) },
        { "year below 70 is 20xx", "Thu, 01 Jan 30 00:00:00 GMT", utc(2030, 1, 1, 0, 0, 0) },
        { "one-digit time fields", "1 jan 2020 1:2:3", utc(2020, 1, 1, 1, 2, 3) },
        { "month name longer than three letters", "01 January 2020 00:00:00", utc(2020, 1, 1, 0, 0, 0) },
        { "no time", "Wed, 21 Oct 2015", std::nullopt },
        { "hour 24", "Wed, 21 Oct 2015 24:00:00 GMT", std::nullopt },
        { "year before 1601", "Wed, 21 Oct 1600 07:28:00 GMT", std::nullopt },
        { "day 32", "32 Oct 2015 07:28:00", std::nullopt },
        { "february 30", "30 Feb 2015 07:28:00", std::nullopt },
        { "garbage", "tomorrow", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_cookie_date(c.text), c.expected);
    }
}

TEST(CookieDateTest, ListingFormat)
{
    // The hour is the one field without zero padding: 7 prints as "7", while month, day, minute
    // and second keep two digits.
    EXPECT_EQ(format_expires(utc(2015, 10, 21, 7, 28, 0)), "2015-10-21 7:28:00.0 +00:00:00");
    EXPECT_EQ(format_expires(utc(1994, 1, 2, 23, 5, 9)), "1994-01-02 23:05:09.0 +00:00:00");
}

TEST(SetCookieParseTest, PairAndAttributes)
{
    // The spaces around the name and value are there to be trimmed, and the domain must lose its
    // leading dot and its capitals.
    auto c = parse_set_cookie(" sid = a%20b\"q\" ; Path=/app; Domain=.Example.COM; Secure; HttpOnly; Max-Age=60");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "sid");
    EXPECT_EQ(c->value, "a%20b\"q\""); // as written: no percent-decoding, quotes kept
    EXPECT_EQ(c->path, "/app");
    EXPECT_EQ(c->domain, "example.com");
    EXPECT_TRUE(c->secure);
    EXPECT_TRUE(c->http_only);
    EXPECT_EQ(c->max_age, 60);

    struct Case {
        const char* name;
        std::string_view text;
        bool parses;
    };
    // The name ends at the first equals sign and must not be empty; the value may be empty or hold
    // further equals signs.
    const Case cases[] = {
        { "no equals sign", "novalue", false },
        { "empty name", "=v", false },
        { "empty value", "a=", true },
        { "equals in value", "a=b=c", true },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(parse_set_cookie(k.text).has_value(), k.parses);
    }
    struct Attributes {
        const char* text;
        std::string value;
        std::optional<std::string> path;
        std::optional<std::string> domain;
        std::optional<int64_t> max_age;
    };
    // A bad attribute is ignored without costing the cookie itself: a path that doesn't start with
    // a slash, an empty domain, or "1x", which must not be read as 1. A negative Max-Age is kept
    // as given, since the jar later takes it as a request to expire the cookie.
    const Attributes attributes[] = {
        { "a=b=c", "b=c", std::nullopt, std::nullopt, std::nullopt },
        { "a=b; Path=rel", "b", std::nullopt, std::nullopt, std::nullopt },
        { "a=b; Domain=", "b", std::nullopt, std::nullopt, std::nullopt },
        { "a=b; Max-Age=1x", "b", std::nullopt, std::nullopt, std::nullopt },
        { "a=b; Max-Age=-5", "b", std::nullopt, std::nullopt, -5 },
        { "a=b; Path=/one; path=/two", "b", "/two", std::nullopt, std::nullopt }, // the last wins
    };
    for (const auto& a : attributes) {
        SCOPED_TRACE(a.text);
        auto parsed = parse_set_cookie(a.text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->value, a.value);
        EXPECT_EQ(parsed->path, a.path);
        EXPECT_EQ(parsed->domain, a.domain);
        EXPECT_EQ(parsed->max_age, a.max_age);
    }
}

TEST(CookieMatchTest, DomainMatch)
{
    struct Case {
        std::string_view host, domain;
        bool matches;
    };
    // RFC 6265 §5.1.3.
    const Case cases[] = {
        { "example.com", "example.com", true },
        { "www.example.com", "example.com", true },
        { "a.b.example.com", "example.com", true },
        { "badexample.com", "example.com", false },
        { "example.com", "www.example.com", false },
        { "127.0.0.1", "127.0.0.1", true },
        { "10.127.0.1", "0.1", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " / " + std::string(c.domain));
        EXPECT_EQ(domain_matches(c.host, c.domain), c.matches);
    }
}

// A path prefix has to end at a slash, so /docs covers /docs/a but not /docsx.
TEST(CookieMatchTest, PathMatchAndDefaultPath)
{
    struct Case {
        std::string_view request, cookie;
        bool matches;
    };
    // RFC 6265 §5.1.4.
    const Case cases[] = {
        { "/", "/", true },
        { "/docs", "/docs", true },
        { "/docs/a", "/docs", true },
        { "/docs/a", "/docs/", true },
        { "/docsx", "/docs", false },
        { "/", "/docs", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.request) + " / " + std::string(c.cookie));
        EXPECT_EQ(path_matches(c.request, c.cookie), c.matches);
    }
    // The default path is the request path up to its last slash, without that slash: /a/b gives
    // /a, and /a/b/ gives /a/b. When nothing is left, as for /a, it is "/".
    EXPECT_EQ(default_path(parse_url("http://h/")), "/");
    EXPECT_EQ(default_path(parse_url("http://h/a")), "/");
    EXPECT_EQ(default_path(parse_url("http://h/a/b")), "/a");
    EXPECT_EQ(default_path(parse_url("http://h/a/b/")), "/a/b");
}

TEST(JarTest, StorageAndMatchingRules)
{
    auto jar = Jar::isolated();
    auto origin = parse_url("http://www.example.com/app/page");
    // Only the first three lines ever come back in a header. The secure one is accepted although
    // the origin is plain http; the restriction applies when cookies are sent.
    jar->set_cookies(
        {
            "host=1",                                        // host-only, default path /app
            "wide=2; Domain=example.com; Path=/",            // whole domain
            "secure=3; Path=/; Secure",                      // not over plain http
            "other=4; Domain=other.com",                     // refused: no domain-match
            "gone=5; Max-Age=0",                             // expired at once
            "old=6; Expires=Wed, 21 Oct 2015 07:28:00 GMT", // already past
            "bad=\xC3\xA9",                                  // not visible ASCII
        },
        origin);

    struct Case {
        const char* name;
        std::string_view url;
        std::optional<std::string> header;
    };
    // Headers are compared as whole strings, so the order of the cookies is pinned too. When no
    // cookie applies the result is no value, not an empty string.
    const Case cases[] = {
        { "same host in path", "http://www.example.com/app/x", "host=1; wide=2" },
        { "same host outside path", "http://www.example.com/", "wide=2" },
        { "subdomain gets only the domain cookie", "http://api.www.example.com/app/x", "wide=2" },
        { "parent domain", "http://example.com/", "wide=2" },
        { "https adds the secure cookie", "https://www.example.com/app", "host=1; wide=2; secure=3" },
        { "unrelated host", "http://other.com/", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jar->cookies(parse_url(c.url)), c.header);
    }

    // A later cookie with the same keys replaces the earlier one in place;
    // an expired one removes it.
    jar->set_cookies({ "host=changed" }, origin);
    EXPECT_EQ(jar->cookies(parse_url("http://www.example.com/app/x")), "host=changed; wide=2");
    // Domain and Path have to be repeated here because they are part of the key. Without them the
    // line would name a host-only cookie under /app, and wide=2 would stay.
    jar->set_cookies({ "wide=x; Domain=example.com; Path=/; Max-Age=-1" }, origin);
    EXPECT_EQ(jar->cookies(parse_url("http://www.example.com/app/x")), "host=changed");
}

TEST(JarTest, SecureCookiesGoToLoopbackOverPlainHttp)
{
    auto jar = Jar::isolated();
    jar->set_cookies({ "s=1; Secure" }, parse_url("https://localhost/"));
    EXPECT_EQ(jar->cookies(parse_url("http://localhost/")), "s=1");
    // Here the secure cookie is also set over plain http, and read back through another port.
    auto ip = Jar::isolated();
    ip->set_cookies({ "s=1; Secure" }, parse_url("http://127.0.0.1:8080/"));
    EXPECT_EQ(ip->cookies(parse_url("http://127.0.0.1:9090/")), "s=1"); // cookies ignore the port
}

TEST(JarTest, ListShowsKeysAttributesAndExpiresOnlyFromTheAttribute)
{
    auto jar = Jar::isolated();
    auto origin = parse_url("https://api.example.com/v1/items");
    jar->set_cookies(
        {
            "b=1; Max-Age=3600",
            "a=2; Path=/; Secure; HttpOnly; Expires=Fri, 01 Jan 2100 00:00:00 GMT",
            "a=3; Path=/v1",
            "z=4; Domain=.EXAMPLE.com",
        },
        origin);
    auto listed = jar->list();
    // Sorted by domain, then path, then name, whatever the order of arrival. The two cookies named
    // "a" coexist because their paths differ, and /v1 is the default path of /v1/items. The
    // Max-Age cookie shows no expiry, though it has a lifetime.
    std::vector<CookieInfo> expected = {
        { "api.example.com", "/", "a", "2", true, true, "2100-01-01 0:00:00.0 +00:00:00" },
        { "api.example.com", "/v1", "a", "3", false, false, std::nullopt },
        { "api.example.com", "/v1", "b", "1", false, false, std::nullopt },
        { "example.com", "/v1", "z", "4", false, false, std::nullopt },
    };
    EXPECT_EQ(listed, expected);
    // A missing expiry is written as null, not left out.
    EXPECT_EQ(codec::to_json_compact(listed[1]),
        R"({"domain":"api.example.com","path":"/v1","name":"a","value":"3","secure":false,"httpOnly":false,"expires":null})");

    jar->remove("api.example.com", "/v1", "A"); // case-sensitive: nothing
    EXPECT_EQ(jar->list().size(), 4u);
    // Removal needs domain, path and name to agree, so the "a" stored under "/" stays and the
    // count drops by one.
    jar->remove("api.example.com", "/v1", "a");
    EXPECT_EQ(jar->list().size(), 3u);
    jar->clear();
    EXPECT_TRUE(jar->list().empty());
}

TEST(ProcessJarTest, ManagementOperations)
{
    // The process jar outlives each test, so start empty whatever ran before.
    clear();
    EXPECT_TRUE(list().empty());

    // The semicolon must survive: in a Set-Cookie line it would end the value and turn "b=c" into
    // an attribute.
    ASSERT_TRUE(set("example.com", "/", "token", "a;b=c"));
    auto listed = list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], (CookieInfo { "example.com", "/", "token", "a;b=c", false, false, std::nullopt }));
    // A Domain attribute makes it go to subdomains as well.
    EXPECT_EQ(jar_cell()->cookies(parse_url("http://api.example.com/x")), "token=a;b=c");

    struct Case {
        const char* name;
        std::string_view domain, path;
        std::string error;
    };
    // In the last case "example.com" followed by "sub" reads as the host example.comsub, which
    // doesn't match the cookie's own domain.
    const Case failures[] = {
        { "empty domain", "", "/", "empty host" },
        { "space in domain", "exa mple.com", "/", "invalid domain character" },
        { "relative path becomes part of the host", "example.com", "sub", "request-uri does not domain-match the cookie" },
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        auto result = set(c.domain, c.path, "n", "v");
        // Fatal, because error() may be read only when the call failed.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    // The failed calls stored nothing; only the token from above is left.
    EXPECT_EQ(list().size(), 1u);

    delete_cookie("example.com", "/", "missing"); // silently nothing
    delete_cookie("example.com", "/", "token");
    EXPECT_TRUE(list().empty());
    clear();
}

TEST(ProcessJarTest, IsolatedJarsShareNothingWithTheProcessJar)
{
    clear();
    auto agent = Jar::isolated();
    agent->set_cookies({ "agent=1" }, parse_url("http://h.test/"));
    EXPECT_TRUE(list().empty());
    // Same host and path in both jars, so a shared store would show both cookies in either header.
    ASSERT_TRUE(set("h.test", "/", "window", "1"));
    EXPECT_EQ(agent->cookies(parse_url("http://h.test/")), "agent=1");
    EXPECT_EQ(jar_cell()->cookies(parse_url("http://h.test/")), "window=1");
    clear();
}

TEST(RecordingJarTest, RecordsVisibleValuesAndPassesEverythingOn)
{
    auto jar = Jar::isolated();
    auto records = std::make_shared<RecordingJar::Records>();
    RecordingJar recording(jar, records);
    recording.set_cookies({ "a=1", "b=\xC3\xA9", "c=3; Domain=elsewhere.test" }, parse_url("http://h.test/r?x=1"));
    auto taken = recording.take_records();
    // Each record pairs the full request URL, query included, with the line as received. The line
    // for elsewhere.test is recorded even though the jar refuses it, while the one with non-ASCII
    // bytes is left out.
    std::vector<model::SetCookieRecord> expected = {
        { "http://h.test/r?x=1", "a=1" },
        { "http://h.test/r?x=1", "c=3; Domain=elsewhere.test" },
    };
    EXPECT_EQ(taken, expected);
    // Taking the records empties them, so a second call doesn't return them again.
    EXPECT_TRUE(recording.take_records().empty());
    // The wrapped jar did receive the lines, and kept only the one that fits the host.
    EXPECT_EQ(recording.cookies(parse_url("http://h.test/")), "a=1");
}

}
}
