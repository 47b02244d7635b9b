#include "url/host_internal.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace url = quoll::url;

namespace {

class Ipv4Case {
public:
    const char* input;
    std::optional<std::uint32_t> address;
};

class TextCase {
public:
    const char* name;
    std::string input;
    std::optional<std::string> output; // nothing: the parse fails
};

}

TEST(Ipv4Parser, NumberFormsAndLimits)
{
    const Ipv4Case cases[] = {
        { "127.0.0.1", 0x7F000001 },
        { "127.1", 0x7F000001 },
        { "0x7f.1", 0x7F000001 },
        { "0X7F.0.0.1", 0x7F000001 },
        { "0177.0.0.1", 0x7F000001 },
        { "2130706433", 0x7F000001 },
        { "017700000001", 0x7F000001 },
        { "0x", 0 },
        { "0", 0 },
        { "1.2.3.4.", 0x01020304 },
        { "1.2.3", 0x01020003 },
        { "1.65535", 0x0100FFFF },
        { "4294967295", 0xFFFFFFFF },
        { "0xffffffff", 0xFFFFFFFF },
        { "00000000000000000000000000000000000001", 1 },
        { "4294967296", std::nullopt },
        { "1.2.3.4.5", std::nullopt },
        { "1.16777216", std::nullopt },
        { "256.1", std::nullopt },
        { "1..2", std::nullopt },
        { "08", std::nullopt },
        { "0xg", std::nullopt },
        { "1.2.3.4..", std::nullopt },
        { "99999999999999999999999999999999", std::nullopt },
        { "0x10000000000000000000000000000000", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = url::parse_ipv4(c.input);
        if (!c.address) {
            EXPECT_FALSE(parsed) << *parsed;
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, *c.address);
    }
}

TEST(Ipv4Parser, EndsInANumberDecidesWhatIsAnAddress)
{
    const std::pair<const char*, bool> cases[] = {
        { "example.com", false }, { "1.2.3.4", true }, { "a.1", true }, { "a.0x", true }, { "a.0x1g", false },
        { "a.09", true }, { "1.a", false }, { "1.2.3.4.", true }, { "1.2.3.4..", false }, { ".", false },
        { "1e1", false }, { "0x", true },
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(url::ends_in_a_number(input), expected);
    }
}

// Parsing and serializing together: the canonical RFC 5952 text is the check.
TEST(Ipv6Parser, ParsesAndSerializesCanonically)
{
    const TextCase cases[] = {
        { "loopback", "::1", "::1" },
        { "all zeros", "::", "::" },
        { "full form", "0:0:0:0:0:0:0:1", "::1" },
        { "upper case and leading zeros", "FFFF:0001::ABCD", "ffff:1::abcd" },
        { "longest zero run wins", "1:0:0:2:0:0:0:3", "1:0:0:2::3" },
        { "first of equal runs wins", "1:0:0:2:0:0:3:4", "1::2:0:0:3:4" },
        { "a single zero is not compressed", "1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7" },
        { "trailing run", "1:0:0:0:0:0:0:0", "1::" },
        { "embedded IPv4", "::ffff:1.2.3.4", "::ffff:102:304" },
        { "IPv4 after six pieces", "1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304" },
        { "compression to seven pieces", "1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0" },
        { "nine pieces", "1:2:3:4:5:6:7:8:9", std::nullopt },
        { "seven pieces without compression", "1:2:3:4:5:6:7", std::nullopt },
        { "two compressions", "1::2::3", std::nullopt },
        { "single leading colon", ":1::", std::nullopt },
        { "single trailing colon", "1:", std::nullopt },
        { "five hex digits", "12345::", std::nullopt },
        { "not hex", "g::1", std::nullopt },
        { "zone identifier", "fe80::1%25eth0", std::nullopt },
        { "IPv4 with leading zero", "::01.2.3.4", std::nullopt },
        { "IPv4 part above 255", "::256.0.0.1", std::nullopt },
        { "three IPv4 parts", "::1.2.3", std::nullopt },
        { "five IPv4 parts", "::1.2.3.4.5", std::nullopt },
        { "IPv4 too late", "1:2:3:4:5:6:7:1.2.3.4", std::nullopt },
        { "dot without digits", "::.1.2.3", std::nullopt },
        { "empty", "", std::nullopt },
        { "NUL byte", std::string("::\0", 3), std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = url::parse_ipv6(c.input);
        if (!c.output) {
            EXPECT_FALSE(parsed) << url::serialize_ipv6(*parsed);
            continue;
        }
        ASSERT_TRUE(parsed);
        EXPECT_EQ(url::serialize_ipv6(*parsed), *c.output);
    }
}

TEST(DomainToAscii, Uts46WithTheUrlStandardFlags)
{
    const TextCase cases[] = {
        { "ASCII is lower-cased", "EXAMPLE.com", "example.com" },
        { "ACE labels are lower-cased", "XN--BCHER-KVA.DE", "xn--bcher-kva.de" },
        { "umlaut", "b\u00fccher.de", "xn--bcher-kva.de" },
        { "sharp s is kept (not transitional)", "fa\u00df.de", "xn--fa-hia.de" },
        { "full-width letters and dot", "\uff25\uff38\uff21\uff2d\uff30\uff2c\uff25\uff0ecom", "example.com" },
        { "empty labels are allowed (no DNS length check)", "a..b\u00e9", "a..xn--b-bga" },
        { "hyphens are allowed (CheckHyphens off)", "-\u00e9-.ab--c", "xn-----bja.ab--c" },
        { "labels over 63 bytes are allowed", "\u00e9" + std::string(70, 'a'),
            "xn--" + std::string(70, 'a') + "-9cg" },
        { "underscore is allowed (no STD3 rules)", "a_\u00e9", "xn--a_-cja" },
        { "invalid punycode", "xn--a", std::nullopt },
        { "ZWNJ outside a virama context", "a\u200cb", std::nullopt },
        { "right-to-left label mixing in Latin", "\u05d0a", std::nullopt },
        { "only ignored code points", "\u00ad", std::nullopt },
        { "replacement character is disallowed", "\ufffd", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ascii = url::domain_to_ascii(c.input);
        if (!c.output) {
            EXPECT_FALSE(ascii) << *ascii;
            continue;
        }
        ASSERT_TRUE(ascii);
        EXPECT_EQ(*ascii, *c.output);
    }
}

TEST(HostParser, SpecialAndOpaqueHosts)
{
    const struct {
        const char* name;
        std::string input;
        url::HostKind kind;
        std::optional<url::Host> host;
    } cases[] = {
        { "escaped letters decode", "%45xample.COM", url::HostKind::Special, url::Domain { "example.com" } },
        { "escaped UTF-8 decodes before IDNA", "b%C3%BCcher.de", url::HostKind::Special, url::Domain { "xn--bcher-kva.de" } },
        { "escaped digits make an address", "%31%32%37.1", url::HostKind::Special, url::Ipv4Address { 0x7F000001 } },
        { "escaped slash is forbidden", "a%2Fb", url::HostKind::Special, std::nullopt },
        { "percent sign left over is forbidden", "a%zz", url::HostKind::Special, std::nullopt },
        { "DEL is forbidden in a domain", "a\x7f", url::HostKind::Special, std::nullopt },
        { "bracketed address", "[::1]", url::HostKind::Special, url::Ipv6Address { { 0, 0, 0, 0, 0, 0, 0, 1 } } },
        { "lone bracket", "[", url::HostKind::Special, std::nullopt },
        { "opaque host keeps case and escapes", "Ex%41mple", url::HostKind::Opaque, url::OpaqueHost { "Ex%41mple" } },
        { "opaque host escapes non-ASCII", "\u00fc", url::HostKind::Opaque, url::OpaqueHost { "%C3%BC" } },
        { "opaque host is never an address", "1.2.3.4.5", url::HostKind::Opaque, url::OpaqueHost { "1.2.3.4.5" } },
        { "empty opaque host", "", url::HostKind::Opaque, url::EmptyHost {} },
        { "opaque host refuses a space", "a b", url::HostKind::Opaque, std::nullopt },
        { "opaque host may hold DEL", "a\x7f", url::HostKind::Opaque, url::OpaqueHost { "a%7F" } },
        { "opaque IPv6", "[1::]", url::HostKind::Opaque, url::Ipv6Address { { 1, 0, 0, 0, 0, 0, 0, 0 } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = url::parse_host(c.input, c.kind);
        if (!c.host) {
            EXPECT_FALSE(host) << url::serialize_host(*host);
            continue;
        }
        ASSERT_TRUE(host) << host.error().message();
        EXPECT_EQ(*host, *c.host);
    }
}

TEST(HostSerializer, EveryKind)
{
    EXPECT_EQ(url::serialize_host(url::NoHost {}), "");
    EXPECT_EQ(url::serialize_host(url::EmptyHost {}), "");
    EXPECT_EQ(url::serialize_host(url::Domain { "a.b" }), "a.b");
    EXPECT_EQ(url::serialize_host(url::Ipv4Address { 0xC0A80001 }), "192.168.0.1");
    EXPECT_EQ(url::serialize_host(url::Ipv6Address { { 0x2001, 0xdb8, 0, 0, 0, 0, 0, 1 } }), "[2001:db8::1]");
    EXPECT_EQ(url::serialize_host(url::OpaqueHost { "H%20" }), "H%20");
}
