#pragma once

// Where an agent's request may carry a secret: a scheme, a host (exact, or a
// leading "*." wildcard label) and a port. Patterns are compared as the user
// wrote them, after ASCII lower-casing: hosts are neither validated nor
// normalised, so a pattern must name a host the way a parsed URL spells it
// ("[::1]", "xn--…", dotted-decimal IPv4) to ever match.
//
// These are not the host patterns of the per-host certificate settings, which
// are another language with other rules.

#include "codec/record.h"
#include "url/url.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quoll::agent_policy {

struct OriginPatternError {
    enum class Code {
        MissingSeparator,  // no "://"
        UnsupportedScheme, // anything but http and https
        NotAnOrigin,       // empty host, or a path, query, fragment or credentials
        BadPort,           // not a decimal number from 0 to 65535
        MisplacedWildcard, // "*" anywhere but a leading "*." label, or no host after it
        ShortWildcard,     // "*." over a single label
        PlainHttp,         // http to a host that is not a loopback name
    };

    Code code;
    std::string input;     // the text after trimming, as the user wrote it
    std::string port_text; // BadPort: the text after the ":"

    [[nodiscard]] std::string message() const;
};

struct OriginPattern {
    std::string scheme; // "http" or "https"
    std::string host;   // ASCII lower-cased; a plain host or "*." and a suffix of two labels or more
    std::uint16_t port = 443;

    // Reads "scheme://host[:port]", with at most one trailing "/"; a missing
    // port is the scheme's default, so "https://h" and "https://h:443" are
    // the same pattern.
    [[nodiscard]] static std::expected<OriginPattern, OriginPatternError> parse(std::string_view text);

    // "scheme://host", with ":port" only when it is not the scheme's default;
    // also the pattern's JSON form (as a string).
    [[nodiscard]] std::string text() const;

    // Whether the URL's scheme, host and port (or its scheme's default port)
    // fall under the pattern. A wildcard covers one or more labels in front
    // of its suffix, never the suffix itself. A URL without a host matches
    // nothing.
    [[nodiscard]] bool matches(const url::Url& target) const;

    bool operator==(const OriginPattern&) const = default;
};

// The hosts to which plain http may carry a secret: the request then never
// leaves the machine. Byte-exact; callers pass lower-cased hosts.
[[nodiscard]] bool is_loopback(std::string_view host);

}

// In JSON a pattern is its text; reading one parses it, and a text that does
// not parse fails the reading with the parse error's sentence.
template <>
struct quoll::codec::TextForm<quoll::agent_policy::OriginPattern> {
    static std::expected<quoll::agent_policy::OriginPattern, std::string> parse(std::string_view text)
    {
        auto pattern = quoll::agent_policy::OriginPattern::parse(text);
        if (!pattern)
            return std::unexpected(pattern.error().message());
        return std::move(*pattern);
    }
    static std::string print(const quoll::agent_policy::OriginPattern& pattern) { return pattern.text(); }
};
