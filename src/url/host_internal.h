#pragma once

#include "url/host.h"
#include "url/url.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quoll::url {

// Whether the host belongs to a special scheme (domain rules: percent-decoding,
// IDNA, IPv4) or to any other scheme (an opaque host, kept as written).
enum class HostKind {
    Special,
    Opaque,
};

// The host parser. `input` is the raw host text between "//" (and userinfo)
// and the port or path; it is never empty for HostKind::Special.
[[nodiscard]] std::expected<Host, UrlError> parse_host(std::string_view input, HostKind kind);

// The IPv4 parser, for a host that ends in a number: "127.1", "0x7f.1",
// "2130706433" and "017700000001" all give 127.0.0.1.
[[nodiscard]] std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view input);

// The IPv6 parser, for the text between the brackets.
[[nodiscard]] std::expected<Ipv6Address, UrlError> parse_ipv6(std::string_view input);

// The "ends in a number" checker that decides whether a domain is read as IPv4.
[[nodiscard]] bool ends_in_a_number(std::string_view domain);

[[nodiscard]] std::string serialize_ipv4(std::uint32_t address);
[[nodiscard]] std::string serialize_ipv6(const Ipv6Address& address);

// Domain to ASCII with beStrict false: UTS #46 processing through ICU, or an
// ASCII lower-casing when that is known to give the same answer. `domain` is
// valid UTF-8. Fails with InvalidDomain.
[[nodiscard]] std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain);

}
