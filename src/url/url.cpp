#include "url/url.h"

#include "url/url_parser_internal.h"
#include "util/utf8.h"

#include <string>
#include <utility>

namespace quoll::url {

std::string UrlError::message() const
{
    switch (code) {
    case Code::MissingScheme:
        return "invalid URL: it has no scheme such as \"https:\" and nothing to resolve it against; write the full URL";
    case Code::MissingHost:
        return "invalid URL: the host is missing; write one after \"//\", as in \"https://example.com/\"";
    case Code::InvalidPort:
        return "invalid URL: the port is not a number; write digits after the \":\" that follows the host";
    case Code::PortOutOfRange:
        return "invalid URL: the port is greater than 65535";
    case Code::ForbiddenHostCodePoint:
        return "invalid URL: the host contains a character no host may contain, such as a space, \"%\", \"<\", \">\", \"^\" or \"|\"";
    case Code::InvalidDomain:
        return "invalid URL: the host is not a valid internationalized domain name";
    case Code::InvalidIpv4:
        return "invalid URL: the host ends in a number but is not a valid IPv4 address";
    case Code::InvalidIpv6:
        return "invalid URL: the host in brackets is not a valid IPv6 address";
    }
    std::unreachable();
}

// URL Standard, "URL serializer".
std::string Url::href() const
{
    std::string out = m_scheme + ":";
    if (!std::holds_alternative<NoHost>(m_host)) {
        out += "//";
        if (includes_credentials()) {
            out += m_username;
            if (!m_password.empty())
                out += ":" + m_password;
            out += "@";
        }
        out += host();
    } else if (!has_opaque_path()) {
        // "web+demo:/.//not-a-host/": without the "/." the path's leading
        // empty segment would read back as an authority.
        const auto& segments = std::get<std::vector<std::string>>(m_path);
        if (segments.size() > 1 && segments[0].empty())
            out += "/.";
    }
    out += pathname();
    if (m_query)
        out += "?" + *m_query;
    if (m_fragment)
        out += "#" + *m_fragment;
    return out;
}

// URL Standard, "origin" and "serialization of an origin". Only the tuple
// origins of http, https, ws, wss and ftp have a text; file URLs and every
// other scheme get an opaque origin, "null". A blob URL takes the origin of
// the http or https URL in its path.
std::string Url::origin() const
{
    if (m_scheme == "blob") {
        auto inner = Url::parse(pathname());
        if (inner && (inner->m_scheme == "http" || inner->m_scheme == "https"))
            return inner->origin();
        return "null";
    }
    if (!is_special() || m_scheme == "file")
        return "null";
    return m_scheme + "://" + host();
}

std::string Url::protocol() const
{
    return m_scheme + ":";
}

std::string Url::host() const
{
    std::string out = serialize_host(m_host);
    if (m_port)
        out += ":" + std::to_string(*m_port);
    return out;
}

std::string Url::hostname() const
{
    return serialize_host(m_host);
}

std::string Url::port() const
{
    return m_port ? std::to_string(*m_port) : std::string();
}

// URL Standard, "URL path serializer".
std::string Url::pathname() const
{
    if (const auto* opaque = std::get_if<OpaquePath>(&m_path))
        return opaque->text;
    std::string out;
    for (const auto& segment : std::get<std::vector<std::string>>(m_path))
        out += "/" + segment;
    return out;
}

std::string Url::search() const
{
    if (!m_query || m_query->empty())
        return {};
    return "?" + *m_query;
}

std::string Url::hash() const
{
    if (!m_fragment || m_fragment->empty())
        return {};
    return "#" + *m_fragment;
}

static std::string without_tabs_and_newlines(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    }
    return out;
}

// The search setter: the query state with a state override, which escapes
// "#" instead of starting a fragment.
void Url::set_search(std::string_view value)
{
    if (value.empty()) {
        m_query.reset();
        return;
    }
    if (value.starts_with('?'))
        value.remove_prefix(1);
    std::string input = utf8::to_valid(without_tabs_and_newlines(value));
    m_query = percent_encode(input, is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
}

// The hash setter: the fragment state with a state override.
void Url::set_hash(std::string_view value)
{
    if (value.empty()) {
        m_fragment.reset();
        return;
    }
    if (value.starts_with('#'))
        value.remove_prefix(1);
    std::string input = utf8::to_valid(without_tabs_and_newlines(value));
    m_fragment = percent_encode(input, EncodeSet::Fragment);
}

void Url::set_pathname(std::string_view value)
{
    if (has_opaque_path())
        return;
    reparse_path(*this, value);
}

}
