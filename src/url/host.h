#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace quoll::url {

// The kinds of host a URL record can hold (WHATWG URL Standard, "Hosts").

// The URL has no host at all ("mailto:x", "foo:/path").
struct NoHost {
    bool operator==(const NoHost&) const = default;
};

// A host that is present but empty, as in "file:///etc" or "foo:///x".
struct EmptyHost {
    bool operator==(const EmptyHost&) const = default;
};

// An ASCII domain after IDNA processing, lower case ("xn--bcher-kva.de").
struct Domain {
    std::string name;
    bool operator==(const Domain&) const = default;
};

// An IPv4 address as a 32-bit number, 127.0.0.1 being 0x7F000001.
struct Ipv4Address {
    std::uint32_t value = 0;
    bool operator==(const Ipv4Address&) const = default;
};

// The eight 16-bit pieces of an IPv6 address, most significant first.
struct Ipv6Address {
    std::array<std::uint16_t, 8> pieces {};
    bool operator==(const Ipv6Address&) const = default;
};

// The host of a URL whose scheme is not special: percent-encoded, never
// lower-cased or IDNA-processed, never empty (that is EmptyHost).
struct OpaqueHost {
    std::string text;
    bool operator==(const OpaqueHost&) const = default;
};

using Host = std::variant<NoHost, EmptyHost, Domain, Ipv4Address, Ipv6Address, OpaqueHost>;

// The host serializer: dotted decimal for IPv4, the bracketed compressed form
// for IPv6 ("[::1]"), the text itself otherwise, and "" for NoHost and EmptyHost.
[[nodiscard]] std::string serialize_host(const Host& host);

}
