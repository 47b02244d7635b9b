#pragma once

#include "url/host.h"
#include "url/percent_encoding.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quoll::url {

// Why a text is not a URL. Messages never repeat the input: URLs often carry
// credentials or tokens, and an error text ends up in logs and on screen.
struct UrlError {
    enum class Code {
        MissingScheme,          // relative text and no base URL (or a base with an opaque path)
        MissingHost,            // "http://", "http://user@/", "foo://:1"
        InvalidPort,            // a port with something other than digits
        PortOutOfRange,         // a port above 65535
        ForbiddenHostCodePoint, // a space, "<", "%", "|", ... in a host
        InvalidDomain,          // rejected by IDNA processing (bad punycode, disallowed code points)
        InvalidIpv4,            // a host ending in a number that is no IPv4 address
        InvalidIpv6,            // a bracketed host that is no IPv6 address
    };

    Code code;

    [[nodiscard]] std::string message() const;
};

// A path is either a list of segments (every URL of a special scheme, and
// every other URL whose scheme is followed by "/") or one opaque text
// ("mailto:a@b", "data:text/plain,x").
struct OpaquePath {
    std::string text;
    bool operator==(const OpaquePath&) const = default;
};
using Path = std::variant<std::vector<std::string>, OpaquePath>;

// A URL record of the WHATWG URL Standard. It can only be made by parsing,
// so every Url holds a record the basic URL parser could produce, and its
// serialization parses back to the same record.
class Url {
public:
    // The basic URL parser. Leading and trailing C0 controls and spaces are
    // trimmed and tabs and newlines removed anywhere; bytes that are not valid
    // UTF-8 are read as U+FFFD. A relative reference ("../x", "?q", "//host")
    // resolves against `base`; without a base it fails with MissingScheme.
    [[nodiscard]] static std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

    // The URL API of the standard, each returning what the JavaScript getter of
    // the same name returns.
    [[nodiscard]] std::string href() const; // the URL serializer
    [[nodiscard]] std::string origin() const; // "scheme://host[:port]", or "null" for an opaque origin
    [[nodiscard]] std::string protocol() const; // "https:"
    [[nodiscard]] const std::string& username() const { return m_username; } // percent-encoded
    [[nodiscard]] const std::string& password() const { return m_password; } // percent-encoded
    [[nodiscard]] std::string host() const; // hostname, plus ":port" when the port is not the default
    [[nodiscard]] std::string hostname() const;
    [[nodiscard]] std::string port() const; // "" when absent or the scheme's default
    [[nodiscard]] std::string pathname() const;
    [[nodiscard]] std::string search() const; // "?q", or "" when the query is absent or empty
    [[nodiscard]] std::string hash() const; // "#f", or "" when the fragment is absent or empty

    // The API setters. Each percent-encodes what needs it and never fails.
    // set_search("") and set_hash("") remove the query or fragment ("?" and
    // "#" disappear from href); one leading "?" or "#" in the value is dropped.
    void set_search(std::string_view value);
    void set_hash(std::string_view value);
    // Replaces the path, resolving dot segments; ignored for an opaque path.
    // A "?" or "#" in the value is part of the path (escaped), not a query.
    void set_pathname(std::string_view value);

    // The record itself, for callers that need structure rather than text.
    [[nodiscard]] const std::string& scheme() const { return m_scheme; } // lower case, no ":"
    [[nodiscard]] const Host& host_record() const { return m_host; }
    [[nodiscard]] std::optional<std::uint16_t> port_number() const { return m_port; } // absent when default
    [[nodiscard]] const Path& path() const { return m_path; }
    [[nodiscard]] const std::optional<std::string>& query() const { return m_query; } // without "?"
    [[nodiscard]] const std::optional<std::string>& fragment() const { return m_fragment; } // without "#"

    [[nodiscard]] bool is_special() const;
    [[nodiscard]] bool has_opaque_path() const { return std::holds_alternative<OpaquePath>(m_path); }
    [[nodiscard]] bool includes_credentials() const { return !m_username.empty() || !m_password.empty(); }

    bool operator==(const Url&) const = default;

private:
    friend class Parser;
    Url() = default;

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    Host m_host;
    std::optional<std::uint16_t> m_port;
    Path m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
};

// The default port of a special scheme: 80 for http and ws, 443 for https and
// wss, 21 for ftp; nothing for file and for every scheme that is not special.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

// True for the special schemes: ftp, file, http, https, ws, wss.
[[nodiscard]] bool is_special_scheme(std::string_view scheme);

}
