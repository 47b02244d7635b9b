/*
 * Parses the origin patterns of a secret's binding, writes them back as text and matches them
 * against target URLs. `parse` establishes what the other methods rely on: a lowercase http or
 * https scheme, a lowercase host that is exact or starts with one `*.`, and a port that is always
 * filled in. Plain http is accepted for loopback hosts alone.
 */
#include "agent/policy/origin_pattern.h"

#include "util/white_space.h"
#include "util/ascii.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace quoll::agent_policy {

static constexpr std::uint16_t HTTP_DEFAULT_PORT = 80;
static constexpr std::uint16_t HTTPS_DEFAULT_PORT = 443;

std::string OriginPatternError::message() const
{
    std::string head = "`" + input + "`: ";
    switch (code) {
    case Code::MissingSeparator:
        return head + "expected scheme://host";
    case Code::UnsupportedScheme:
        return head + "only http and https origins";
    case Code::NotAnOrigin:
        return head + "an origin is scheme://host[:port], with no path, query or credentials";
    case Code::BadPort:
        return head + "bad port `" + port_text + "`";
    case Code::MisplacedWildcard:
        return head + "a wildcard may only be a leading `*.` label";
    case Code::ShortWildcard:
        return head + "a wildcard needs at least two labels after it (e.g. `*.example.com`)";
    case Code::PlainHttp:
        return head + "plain http is only allowed for localhost; use https";
    }
    std::unreachable();
}

bool is_loopback(std::string_view host)
{
    static constexpr std::array<std::string_view, 4> LOOPBACK_HOSTS { "localhost", "127.0.0.1", "::1", "[::1]" };
    return std::ranges::find(LOOPBACK_HOSTS, host) != LOOPBACK_HOSTS.end();
}

static std::optional<std::uint16_t> default_port_of(std::string_view scheme)
{
    if (scheme == "http")
        return HTTP_DEFAULT_PORT;
    if (scheme == "https")
        return HTTPS_DEFAULT_PORT;
    return std::nullopt;
}

// Decimal 0 to 65535 with an optional "+", leading zeros allowed: the forms
// an unsigned 16-bit number is read from, nothing more.
static std::optional<std::uint16_t> parse_port(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps the sum far below the 32-bit limit however long the text
        // is. For "65536" the value goes from 6553 to 65536 and is refused.
        if (value > 0xFFFF)
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Where the port starts in "host[:port]", or none. The last ":" does not
// start one inside an IPv6 literal: after another ":" ("::1"), or when a "]"
// follows it ("[::1]").
static std::optional<size_t> port_separator(std::string_view rest)
{
    size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    if (colon > 0 && rest[colon - 1] == ':')
        return std::nullopt;
    if (rest.substr(colon + 1).find(']') != std::string_view::npos)
        return std::nullopt;
    // For "[::1]:8080" this is 5, the colon after the bracket, which leaves "[::1]" as the host.
    return colon;
}

std::expected<OriginPattern, OriginPatternError> OriginPattern::parse(std::string_view text)
{
    std::string_view input = white_space::trim(text);
    auto fail = [&](OriginPatternError::Code code, std::string_view port_text = {}) {
        return std::unexpected(OriginPatternError { code, std::string(input), std::string(port_text) });
    };

    size_t separator = input.find("://");
    if (separator == std::string_view::npos)
        return fail(OriginPatternError::Code::MissingSeparator);
    std::string scheme = ascii::lowered(input.substr(0, separator));
    auto default_port = default_port_of(scheme);
    if (!default_port)
        return fail(OriginPatternError::Code::UnsupportedScheme);

    std::string_view rest = input.substr(separator + 3);
    if (rest.ends_with('/'))
        rest.remove_suffix(1); // one trailing "/" only: "https://h//" keeps a path
    if (rest.empty() || rest.find_first_of("/?#@") != std::string_view::npos)
        return fail(OriginPatternError::Code::NotAnOrigin);

    std::uint16_t port = *default_port;
    std::string_view host_text = rest;
    if (auto colon = port_separator(rest)) {
        std::string_view port_text = rest.substr(*colon + 1);
        auto parsed = parse_port(port_text);
        if (!parsed)
            return fail(OriginPatternError::Code::BadPort, port_text);
        port = *parsed;
        host_text = rest.substr(0, *colon);
    }
    std::string host = ascii::lowered(host_text);

    // Only the leading "*." is cut off before the search for another "*". So "*", "*.", "a.*.com"
    // and "*.*.com" all end as misplaced wildcards, and so does an empty host.
    bool is_wildcard = host.size() >= 2 && host.starts_with("*.");
    std::string_view bare = is_wildcard ? std::string_view(host).substr(2) : std::string_view(host);
    if (bare.empty() || bare.find('*') != std::string_view::npos)
        return fail(OriginPatternError::Code::MisplacedWildcard);
    // "*.com" would cover a whole top-level domain.
    if (is_wildcard && bare.find('.') == std::string_view::npos)
        return fail(OriginPatternError::Code::ShortWildcard);
    // A secret over plain http can be read on the way unless it stays on this machine.
    if (scheme == "http" && !is_loopback(host))
        return fail(OriginPatternError::Code::PlainHttp);

    return OriginPattern { std::move(scheme), std::move(host), port };
}

std::string OriginPattern::text() const
{
    std::string out = scheme + "://" + host;
    if (port != default_port_of(scheme))
        out += ":" + std::to_string(port);
    return out;
}

bool OriginPattern::matches(const url::Url& target) const
{
    if (std::holds_alternative<url::NoHost>(target.host_record()))
        return false;
    if (target.scheme() != scheme)
        return false;
    auto target_port = target.port_number();
    if (!target_port)
        target_port = url::default_port(target.scheme());
    if (!target_port || *target_port != port)
        return false;

    std::string target_host = ascii::lowered(target.hostname());
    if (!host.starts_with("*."))
        return target_host == host;
    // The suffix leaves out "*.", and the size test asks for at least one character and a dot
    // before it. With "*.example.com" the suffix has 11 characters: "api.example.com" has 15 and a
    // dot at index 3, so it matches, as deeper names like "a.b.example.com" do. "badexample.com"
    // has a "d" where the dot must be, and "example.com" itself is too short.
    std::string_view suffix = std::string_view(host).substr(2);
    return target_host.size() >= suffix.size() + 2
        && std::string_view(target_host).ends_with(suffix)
        && target_host[target_host.size() - suffix.size() - 1] == '.';
}

}
