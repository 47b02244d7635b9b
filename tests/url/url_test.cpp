#include "url/url.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using quoll::url::Url;
using quoll::url::UrlError;
namespace url = quoll::url;

namespace {

class HrefCase {
public:
    const char* name;
    std::string input;
    std::optional<std::string> base;
    std::string href;
};

class FailureCase {
public:
    const char* name;
    std::string input;
    std::optional<std::string> base;
    UrlError::Code code;
};

}

static std::expected<Url, UrlError> parse_with_base(const std::string& input, const std::optional<std::string>& base_text)
{
    if (!base_text)
        return Url::parse(input);
    auto base = Url::parse(*base_text);
    if (!base)
        return base;
    return Url::parse(input, &*base);
}

// Behaviour Node 20 cannot vouch for: the 2025 revisions of the standard,
// the current UTS #46, input that is not valid UTF-8, and corners where Node
// 20 strays from the standard's algorithm.
TEST(UrlParse, SerializesAsTheCurrentStandardSays)
{
    const HrefCase cases[] = {
        { "caret in a special path is escaped", "http://a/x^y", std::nullopt, "http://a/x%5Ey" },
        { "caret in a non-special path is escaped", "foo://a/^", std::nullopt, "foo://a/%5E" },
        { "caret stays in query and fragment", "http://a/?^#^", std::nullopt, "http://a/?^#^" },
        { "caret in userinfo is escaped", "http://u^:p^@a/", std::nullopt, "http://u%5E:p%5E@a/" },
        { "space before query in an opaque path", "sc:a b ?q", std::nullopt, "sc:a b%20?q" },
        { "only the last space before a fragment", "sc:a  #f", std::nullopt, "sc:a %20#f" },
        { "trailing spaces of a whole input are trimmed", "sc:a b  ", std::nullopt, "sc:a b" },
        { "invalid UTF-8 in a path reads as U+FFFD", "http://a/\xff\xfe", std::nullopt, "http://a/%EF%BF%BD%EF%BF%BD" },
        { "invalid UTF-8 in a query reads as U+FFFD", "http://a/?\xc3", std::nullopt, "http://a/?%EF%BF%BD" },
        { "a NUL byte inside a path is escaped", std::string("http://a/x\0y", 12), std::nullopt, "http://a/x%00y" },
        { "dot segments never climb above the root", "http://a/../../x/%2E%2e/..", std::nullopt, "http://a/" },
        { "fragment-only reference against an opaque base", "#x", "mailto:a@b?s", "mailto:a@b?s#x" },
        { "drive letter survives .. in file URLs", "file:///C:/a/../../..", std::nullopt, "file:///C:/" },
        { "drive letter with a pipe is normalized", "file:c|/x", std::nullopt, "file:///c:/x" },
        { "a drive letter in a reference replaces the base's", "/D:/y", "file:///C:/x", "file:///D:/y" },
        { "the base's drive letter stays for a root-relative reference", "/y", "file:///C:/x", "file:///C:/y" },
        { "empty path of a host-less non-special URL keeps its dot guard", "foo:/.//a", std::nullopt, "foo:/.//a" },
        // The path state appends an empty segment after a final "..", as it
        // does for special URLs; Node 20 drops it for non-special ones.
        { "final double dot of a non-special path leaves a slash", "foo:/..", std::nullopt, "foo:/" },
        { "escaped final double dot of a non-special path", "foo:///a/%2e.", std::nullopt, "foo:///" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_with_base(c.input, c.base);
        ASSERT_TRUE(parsed) << parsed.error().message();
        EXPECT_EQ(parsed->href(), c.href);
    }
}

TEST(UrlParse, FailuresCarryTheirReason)
{
    const FailureCase cases[] = {
        { "relative text without a base", "/just/a/path", std::nullopt, UrlError::Code::MissingScheme },
        { "a scheme-less host", "example.com", std::nullopt, UrlError::Code::MissingScheme },
        { "relative text against an opaque base", "x", "mailto:a@b", UrlError::Code::MissingScheme },
        // Only a reference that starts with "#" resolves against an opaque
        // path; Node 20 wrongly accepts any text that holds a "#".
        { "relative text with a fragment against an opaque base", "x#f", "mailto:a@b", UrlError::Code::MissingScheme },
        { "query against an opaque base", "?q#f", "sc:opaque", UrlError::Code::MissingScheme },
        { "special URL with nothing after the slashes", "https://", std::nullopt, UrlError::Code::MissingHost },
        { "userinfo and no host", "http://user:secret@/", std::nullopt, UrlError::Code::MissingHost },
        { "non-special URL with a port and no host", "foo://:1/", std::nullopt, UrlError::Code::MissingHost },
        { "letters in a port", "http://a:8o/", std::nullopt, UrlError::Code::InvalidPort },
        { "port above 65535", "http://a:65536/", std::nullopt, UrlError::Code::PortOutOfRange },
        { "huge port does not wrap around", "http://a:18446744073709551696/", std::nullopt, UrlError::Code::PortOutOfRange },
        { "space in a host", "http://a b/", std::nullopt, UrlError::Code::ForbiddenHostCodePoint },
        { "escaped slash in a host", "http://a%2Fb/", std::nullopt, UrlError::Code::ForbiddenHostCodePoint },
        { "space in an opaque host", "foo://a b/", std::nullopt, UrlError::Code::ForbiddenHostCodePoint },
        { "invalid punycode", "http://xn--a.com/", std::nullopt, UrlError::Code::InvalidDomain },
        // UTS #46 since Unicode 15.1: an "xn--" label must decode to something
        // that is not ASCII only, or "xn--zz-" would be a second spelling of "zz".
        { "punycode label that decodes to ASCII", "http://xn--zz-.com/", std::nullopt, UrlError::Code::InvalidDomain },
        { "zero width non-joiner outside its context", "http://a\u200cb.com/", std::nullopt, UrlError::Code::InvalidDomain },
        { "host of ignored code points only", "http://\u00ad\u00ad/", std::nullopt, UrlError::Code::InvalidDomain },
        { "invalid UTF-8 in a host", "http://\xff.com/", std::nullopt, UrlError::Code::InvalidDomain },
        { "five IPv4 parts", "http://1.2.3.4.5/", std::nullopt, UrlError::Code::InvalidIpv4 },
        { "IPv4 part above 255", "http://1.256.3.4/", std::nullopt, UrlError::Code::InvalidIpv4 },
        { "domain whose last label is a number", "http://example.123/", std::nullopt, UrlError::Code::InvalidIpv4 },
        { "unclosed IPv6", "http://[::1/", std::nullopt, UrlError::Code::InvalidIpv6 },
        { "two compressions", "http://[1::2::3]/", std::nullopt, UrlError::Code::InvalidIpv6 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_with_base(c.input, c.base);
        ASSERT_FALSE(parsed) << parsed->href();
        EXPECT_EQ(parsed.error().code, c.code);
    }
}

TEST(UrlError, MessagesAreSentencesThatNeverEchoTheInput)
{
    const char* secret = "s3cr3t-t0ken";
    const std::string inputs[] = {
        std::string("/") + secret,
        std::string("http://u:") + secret + "@/",
        std::string("http://a:") + secret + "/",
        std::string("http://a:9") + "99999/",
        std::string("http://") + secret + " x/",
        std::string("http://xn--a.") + secret + "/",
        std::string("http://") + secret + ".1/",
        std::string("http://[") + secret + "]/",
    };
    std::vector<UrlError::Code> seen;
    for (const auto& input : inputs) {
        SCOPED_TRACE(input);
        auto parsed = Url::parse(input);
        ASSERT_FALSE(parsed);
        std::string message = parsed.error().message();
        EXPECT_TRUE(message.starts_with("invalid URL: ")) << message;
        EXPECT_EQ(message.find(secret), std::string::npos) << message;
        seen.push_back(parsed.error().code);
    }
    // One input per code, so every message has been read.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen.size(), 8u);
}

TEST(UrlRecord, HostKindsAndPortsAreExposed)
{
    auto domain = Url::parse("HTTP://B\u00dcCHER.de:80/a/b/");
    ASSERT_TRUE(domain);
    EXPECT_EQ(domain->scheme(), "http");
    EXPECT_EQ(domain->host_record(), url::Host(url::Domain { "xn--bcher-kva.de" }));
    EXPECT_EQ(domain->port_number(), std::nullopt);
    EXPECT_EQ(domain->path(), url::Path(std::vector<std::string> { "a", "b", "" }));
    EXPECT_EQ(domain->query(), std::nullopt);

    auto ipv4 = Url::parse("http://0x7f.1:8080/?");
    ASSERT_TRUE(ipv4);
    EXPECT_EQ(ipv4->host_record(), url::Host(url::Ipv4Address { 0x7F000001 }));
    EXPECT_EQ(ipv4->port_number(), 8080);
    EXPECT_EQ(ipv4->query(), "");

    auto ipv6 = Url::parse("ws://[1:2::ffff]/");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->host_record(), url::Host(url::Ipv6Address { { 1, 2, 0, 0, 0, 0, 0, 0xffff } }));

    auto opaque = Url::parse("foo://Some%20Host:80#");
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->host_record(), url::Host(url::OpaqueHost { "Some%20Host" }));
    EXPECT_EQ(opaque->port_number(), 80);
    EXPECT_EQ(opaque->fragment(), "");

    auto empty = Url::parse("file://localhost/x");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->host_record(), url::Host(url::EmptyHost {}));
    EXPECT_TRUE(empty->is_special());

    auto none = Url::parse("mailto:a@b");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->host_record(), url::Host(url::NoHost {}));
    EXPECT_TRUE(none->has_opaque_path());
    EXPECT_EQ(none->path(), url::Path(url::OpaquePath { "a@b" }));
}

// The serializer's output must parse back to the very same record, even in
// the corners the standard added guards for.
TEST(UrlSerializer, HrefParsesBackToTheSameRecord)
{
    const char* inputs[] = {
        "https://user:p%40ss@EXAMPLE.com:8443/a/./b/../c?x=1&y=%zz#frag ment",
        "web+demo:/.//not-a-host/",
        "foo:/..//p",
        "sc:a  ?q#f",
        "file:///C:/x/y",
        "file://server/share/",
        "http://[::ffff:192.168.0.1]:81/",
        "foo://h/%2e%2e/x",
        "data:text/plain,a b",
        "http://a/%2e%2E",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        auto first = Url::parse(input);
        ASSERT_TRUE(first);
        auto second = Url::parse(first->href());
        ASSERT_TRUE(second) << first->href();
        EXPECT_EQ(*second, *first);
        EXPECT_EQ(second->href(), first->href());
    }
}

// Removing the query or fragment of an opaque path that ended in a space
// must not leave a URL that reparses differently (whatwg/url#844).
TEST(UrlSetters, DroppingQueryOfOpaquePathKeepsItRoundTripping)
{
    auto parsed = Url::parse("sc:space  ?q#f");
    ASSERT_TRUE(parsed);
    parsed->set_search("");
    parsed->set_hash("");
    EXPECT_EQ(parsed->href(), "sc:space %20");
    auto again = Url::parse(parsed->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *parsed);
}

TEST(UrlSetters, EditOneComponentAndKeepTheRest)
{
    auto parsed = Url::parse("https://u:p@h:1/a/b?q#f");
    ASSERT_TRUE(parsed);

    parsed->set_pathname("../x/./y z?#");
    EXPECT_EQ(parsed->href(), "https://u:p@h:1/x/y%20z%3F%23?q#f");

    parsed->set_search("a=1&b='#'");
    EXPECT_EQ(parsed->search(), "?a=1&b=%27%23%27");

    parsed->set_hash("#top");
    EXPECT_EQ(parsed->href(), "https://u:p@h:1/x/y%20z%3F%23?a=1&b=%27%23%27#top");

    parsed->set_search("");
    parsed->set_hash("");
    EXPECT_EQ(parsed->href(), "https://u:p@h:1/x/y%20z%3F%23");
    EXPECT_EQ(parsed->query(), std::nullopt);
    EXPECT_EQ(parsed->fragment(), std::nullopt);
}

TEST(UrlSetters, PathnameLeavesOpaquePathsAlone)
{
    auto parsed = Url::parse("mailto:a@b?subject=x");
    ASSERT_TRUE(parsed);
    parsed->set_pathname("/other");
    EXPECT_EQ(parsed->href(), "mailto:a@b?subject=x");
}

TEST(UrlAccessors, GettersOfOneUrl)
{
    auto parsed = Url::parse("HTTPS://us%20er:pa:ss@[::1]:8443/p/q?#");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->href(), "https://us%20er:pa%3Ass@[::1]:8443/p/q?#");
    EXPECT_EQ(parsed->origin(), "https://[::1]:8443");
    EXPECT_EQ(parsed->protocol(), "https:");
    EXPECT_EQ(parsed->username(), "us%20er");
    EXPECT_EQ(parsed->password(), "pa%3Ass");
    EXPECT_EQ(parsed->host(), "[::1]:8443");
    EXPECT_EQ(parsed->hostname(), "[::1]");
    EXPECT_EQ(parsed->port(), "8443");
    EXPECT_EQ(parsed->pathname(), "/p/q");
    // An empty query or fragment shows as "" through the getters but keeps
    // its "?" and "#" in href.
    EXPECT_EQ(parsed->search(), "");
    EXPECT_EQ(parsed->hash(), "");
}

TEST(UrlSchemes, DefaultPortsAndSpecialSchemes)
{
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        { "http", 80 }, { "https", 443 }, { "ws", 80 }, { "wss", 443 }, { "ftp", 21 },
        { "file", std::nullopt }, { "gopher", std::nullopt }, { "HTTP", std::nullopt }, { "", std::nullopt },
    };
    for (const auto& [scheme, port] : cases) {
        SCOPED_TRACE(scheme);
        EXPECT_EQ(url::default_port(scheme), port);
    }
    EXPECT_TRUE(url::is_special_scheme("file"));
    EXPECT_FALSE(url::is_special_scheme("blob"));
}
