/*
 * Parses the host part of a URL into one of the host variants and writes a variant back as text.
 * Bracketed text goes to the IPv6 parser whatever the kind of host, and opaque hosts are only
 * checked and percent-encoded. Other hosts are percent-decoded, taken through IDNA, checked for
 * forbidden characters and then told apart as IPv4 address or domain. That order matters, because
 * each step works on the output of the one before.
 */
#include "url/host.h"

#include "url/host_internal.h"
#include "url/percent_encoding.h"
#include "util/utf8.h"

#include <cassert>

namespace quoll::url {

// URL Standard, "forbidden host code point": what may not appear in any host,
// opaque ones included, because it would end or confuse the authority.
static bool is_forbidden_host_code_point(char c)
{
    // "%" is missing from this list on purpose of the opaque case: an opaque host may hold percent
    // escapes, while a domain may not.
    switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// URL Standard, "forbidden domain code point": the host code points plus C0
// controls, "%" and DEL, checked after percent-decoding and IDNA.
static bool is_forbidden_domain_code_point(char c)
{
    // Where char is signed, bytes from 0x80 up are negative and would pass as C0 controls without
    // this cast.
    auto byte = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

static bool contains_forbidden_host_code_point(std::string_view text)
{
    for (char c : text) {
        if (is_forbidden_host_code_point(c))
            return true;
    }
    return false;
}

static bool contains_forbidden_domain_code_point(std::string_view text)
{
    for (char c : text) {
        if (is_forbidden_domain_code_point(c))
            return true;
    }
    return false;
}

// URL Standard, "opaque-host parser".
static std::expected<Host, UrlError> parse_opaque_host(std::string_view input)
{
    if (contains_forbidden_host_code_point(input))
        return std::unexpected(UrlError { UrlError::Code::ForbiddenHostCodePoint });
    // An empty host is a value here and not an error, which keeps OpaqueHost from ever holding
    // empty text.
    if (input.empty())
        return EmptyHost {};
    return OpaqueHost { percent_encode(input, EncodeSet::C0Control) };
}

// URL Standard, "host parser".
std::expected<Host, UrlError> parse_host(std::string_view input, HostKind kind)
{
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2)
            return std::unexpected(UrlError { UrlError::Code::InvalidIpv6 });
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::unexpected(address.error());
        return *address;
    }
    if (kind == HostKind::Opaque)
        return parse_opaque_host(input);
    // A precondition on the caller; the assert vanishes in builds with NDEBUG.
    assert(!input.empty() && "the URL parser reports a missing special host itself");

    std::string domain = utf8::to_valid(percent_decode(input));
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain)
        return std::unexpected(ascii_domain.error());
    // Escapes are gone by now, so "a%2Fb" shows its "/" and cannot become a domain. The same text
    // as an opaque host keeps its escape.
    if (contains_forbidden_domain_code_point(*ascii_domain))
        return std::unexpected(UrlError { UrlError::Code::ForbiddenHostCodePoint });
    if (ends_in_a_number(*ascii_domain)) {
        auto address = parse_ipv4(*ascii_domain);
        if (!address)
            return std::unexpected(address.error());
        return Ipv4Address { *address };
    }
    return Domain { std::move(*ascii_domain) };
}

std::string serialize_host(const Host& host)
{
    if (auto* domain = std::get_if<Domain>(&host))
        return domain->name;
    if (auto* ipv4 = std::get_if<Ipv4Address>(&host))
        return serialize_ipv4(ipv4->value);
    // `parse_host` strips the brackets before parsing, so they are put back here for the text to
    // parse again as IPv6.
    if (auto* ipv6 = std::get_if<Ipv6Address>(&host))
        return "[" + serialize_ipv6(*ipv6) + "]";
    if (auto* opaque = std::get_if<OpaqueHost>(&host))
        return opaque->text;
    // NoHost and EmptyHost both end here, so the text alone cannot tell them apart.
    return {};
}

}
