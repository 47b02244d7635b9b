/*
 * Keeps cookies in memory and decides which of them go with a request. Response headers and
 * hand-set cookies both become a StoredCookie through to_stored and enter the list through store,
 * which holds at most one cookie per domain, path and name. Each Jar guards its list with its own
 * mutex; RecordingJar wraps a jar and also notes the headers it was given. The free functions at
 * the end work on the single process jar, while isolated jars share nothing with it.
 */
#include "engine/http/cookies.h"

#include "codec/codec.h"
#include "engine/http/cookies_internal.h"
#include "util/ascii.h"

#include <algorithm>
#include <utility>

namespace quoll::cookies {

Jar::Jar() = default;
Jar::~Jar() = default;

std::shared_ptr<Jar> Jar::isolated()
{
    return std::make_shared<Jar>();
}

static bool same_keys(const StoredCookie& cookie, std::string_view domain, std::string_view path,
    std::string_view name)
{
    return cookie.domain == domain && cookie.path == path && cookie.name == name;
}

static bool has_expired(const StoredCookie& cookie, Instant now)
{
    // A cookie is already expired in the very second of its expiry. One without an expiry lasts
    // until it is replaced, removed or cleared.
    return cookie.expiry && *cookie.expiry <= now;
}

// RFC 6265 §5.3 step 11: a newer cookie takes the old one's place (and so
// its position in the store order); an already expired one only removes it.
static void store(std::vector<StoredCookie>& cookies, StoredCookie cookie, Instant now)
{
    auto old = std::find_if(cookies.begin(), cookies.end(), [&](const StoredCookie& held) {
        return same_keys(held, cookie.domain, cookie.path, cookie.name);
    });
    if (has_expired(cookie, now)) {
        if (old != cookies.end())
            cookies.erase(old);
        return;
    }
    if (old != cookies.end())
        *old = std::move(cookie);
    else
        cookies.push_back(std::move(cookie));
}

void Jar::set_cookies(const std::vector<std::string>& header_values, const url::Url& response_url)
{
    // One time and one lock serve the whole batch, so a reader sees either none or all of a
    // response's cookies.
    auto now = now_instant();
    std::lock_guard lock(m_mutex);
    for (const auto& value : header_values) {
        // Each value stands alone: one that is malformed or refused is skipped and the rest are
        // still stored.
        if (!is_visible_ascii(value))
            continue;
        auto parsed = parse_set_cookie(value);
        if (!parsed)
            continue;
        auto cookie = to_stored(std::move(*parsed), response_url, now);
        if (!cookie)
            continue;
        store(m_cookies, std::move(*cookie), now);
    }
}

// RFC 6265 §5.4 step 1: a Secure cookie goes only over a secure channel;
// loopback hosts count as secure, as browsers treat them.
static bool is_secure_url(const url::Url& url)
{
    if (url.scheme() == "https")
        return true;
    const auto& host = url.host_record();
    // Only the exact name counts; "app.localhost" is not treated as secure.
    if (const auto* domain = std::get_if<url::Domain>(&host))
        return domain->name == "localhost";
    if (const auto* v4 = std::get_if<url::Ipv4Address>(&host))
        return (v4->value >> 24) == 127;
    if (const auto* v6 = std::get_if<url::Ipv6Address>(&host))
        return *v6 == url::Ipv6Address { { 0, 0, 0, 0, 0, 0, 0, 1 } };
    return false;
}

static bool matches_request(const StoredCookie& cookie, const std::string& host, const std::string& path,
    bool secure, Instant now)
{
    // A host-only cookie needs the identical host; one set with a Domain also goes to the
    // subdomains. Expiry is tested here because expired cookies are not swept from the list.
    bool domain_ok = cookie.host_only ? host == cookie.domain : domain_matches(host, cookie.domain);
    return domain_ok && path_matches(path, cookie.path) && (!cookie.secure || secure) && !has_expired(cookie, now);
}

// A Cookie header with a control byte would split or corrupt the request.
static bool has_control_byte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        // Tab, 0x09, is let through, as are bytes from 0x80 up.
        return byte <= 0x08 || (byte >= 0x0A && byte <= 0x1F) || byte == 0x7F;
    });
}

// Joins the matching cookies in store order, as in "a=1; b=2". Nothing is returned when none
// match, so the caller can leave the header out.
std::optional<std::string> Jar::cookies(const url::Url& request_url) const
{
    auto now = now_instant();
    std::string host = url::serialize_host(request_url.host_record());
    std::string path = request_url.pathname();
    bool secure = is_secure_url(request_url);
    std::string header;
    std::lock_guard lock(m_mutex);
    for (const auto& cookie : m_cookies) {
        if (!matches_request(cookie, host, path, secure, now))
            continue;
        if (!header.empty())
            header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    // Values given to insert skip the is_visible_ascii test, so control bytes are caught here. One
    // such cookie withholds the entire header, not just its own pair.
    if (header.empty() || has_control_byte(header))
        return std::nullopt;
    return header;
}

std::expected<void, std::string> Jar::insert(std::string_view domain, std::string_view path, std::string_view name,
    std::string_view value, const url::Url& origin)
{
    // Only the two attributes are applied; name and value are taken whole,
    // so ";" and "=" in the value stay part of it.
    ParsedSetCookie parsed;
    // No expiry, Secure or HttpOnly is set, so the cookie lasts as long as the jar and also goes
    // over plain HTTP.
    parsed.name = std::string(name);
    parsed.value = std::string(value);
    // The attributes as RFC 6265 §5.2.3 and §5.2.4 read them.
    if (domain.starts_with('.'))
        domain.remove_prefix(1);
    if (!domain.empty())
        parsed.domain = ascii::lowered(domain);
    // Any other path is left unset, and to_stored then takes the default path from `origin`.
    if (path.starts_with('/'))
        parsed.path = std::string(path);
    auto now = now_instant();
    auto cookie = to_stored(std::move(parsed), origin, now);
    if (!cookie)
        return std::unexpected(cookie.error());
    std::lock_guard lock(m_mutex);
    store(m_cookies, std::move(*cookie), now);
    return {};
}

std::vector<CookieInfo> Jar::list() const
{
    std::vector<CookieInfo> out;
    {
        std::lock_guard lock(m_mutex);
        out.reserve(m_cookies.size());
        for (const auto& cookie : m_cookies) {
            std::optional<std::string> expires;
            // Shows the Expires attribute only; a cookie that lives by Max-Age alone is listed
            // without a date.
            if (cookie.expires_attribute)
                expires = format_expires(*cookie.expires_attribute);
            out.push_back({ cookie.domain, cookie.path, cookie.name, cookie.value, cookie.secure, cookie.http_only,
                std::move(expires) });
        }
    }
    // Sorts the copy after the lock is released. Cookies with the same domain and name but
    // different paths keep their store order.
    std::stable_sort(out.begin(), out.end(), [](const CookieInfo& a, const CookieInfo& b) {
        if (a.domain != b.domain)
            return a.domain < b.domain;
        return a.name < b.name;
    });
    return out;
}

void Jar::clear()
{
    std::lock_guard lock(m_mutex);
    m_cookies.clear();
}

void Jar::remove(std::string_view domain, std::string_view path, std::string_view name)
{
    std::lock_guard lock(m_mutex);
    // Compares exactly, so the domain must be given as list reports it: lowercase and without a
    // leading dot.
    std::erase_if(m_cookies, [&](const StoredCookie& cookie) { return same_keys(cookie, domain, path, name); });
}

RecordingJar::RecordingJar(std::shared_ptr<Jar> jar, std::shared_ptr<Records> records)
    : m_jar(std::move(jar))
    , m_records(std::move(records))
{
}

void RecordingJar::set_cookies(const std::vector<std::string>& header_values, const url::Url& response_url)
{
    {
        // Released before the jar's lock is taken: the two are never held together.
        std::lock_guard lock(m_records->mutex);
        // Records what the server sent, including cookies that the jar goes on to refuse, for
        // instance for a foreign domain.
        for (const auto& value : header_values)
            if (is_visible_ascii(value))
                m_records->list.push_back({ response_url.href(), value });
    }
    m_jar->set_cookies(header_values, response_url);
}

std::optional<std::string> RecordingJar::cookies(const url::Url& request_url) const
{
    return m_jar->cookies(request_url);
}

std::vector<model::SetCookieRecord> RecordingJar::take_records()
{
    std::lock_guard lock(m_records->mutex);
    // Leaves an empty list behind, so each record is handed out once.
    return std::exchange(m_records->list, {});
}

std::shared_ptr<Jar> jar_cell()
{
    // A function-local static: filled once, safely under concurrent first use.
    static const std::shared_ptr<Jar> process_jar = std::make_shared<Jar>();
    return process_jar;
}

// The texts a user sees for a domain that cannot be the host of a URL.
static std::string url_failure_text(url::UrlError::Code code)
{
    // There is no default case: a new error code needs its own text here, or control would reach
    // the unreachable mark, which is undefined behaviour.
    switch (code) {
    case url::UrlError::Code::MissingScheme:
        return "relative URL without a base";
    case url::UrlError::Code::MissingHost:
        return "empty host";
    case url::UrlError::Code::InvalidPort:
        return "invalid port number";
    case url::UrlError::Code::PortOutOfRange:
        return "invalid port number";
    case url::UrlError::Code::ForbiddenHostCodePoint:
        return "invalid domain character";
    case url::UrlError::Code::InvalidDomain:
        return "invalid international domain name";
    case url::UrlError::Code::InvalidIpv4:
        return "invalid IPv4 address";
    case url::UrlError::Code::InvalidIpv6:
        return "invalid IPv6 address";
    }
    std::unreachable();
}

std::expected<void, std::string> set(std::string_view domain, std::string_view path, std::string_view name,
    std::string_view value)
{
    // "https:///x" would read "x" as the host; an empty domain is no host at all.
    if (domain.empty())
        return std::unexpected(url_failure_text(url::UrlError::Code::MissingHost));
    // The URL stands in for the response that would have set the cookie, so to_stored can apply
    // its domain check and default path. The domain is passed on as an attribute too, which lets
    // the cookie reach subdomains.
    auto origin = url::Url::parse("https://" + std::string(domain) + std::string(path));
    if (!origin)
        return std::unexpected(url_failure_text(origin.error().code));
    return jar_cell()->insert(domain, path, name, value, *origin);
}

std::vector<CookieInfo> list()
{
    return jar_cell()->list();
}

void clear()
{
    jar_cell()->clear();
}

void delete_cookie(std::string_view domain, std::string_view path, std::string_view name)
{
    jar_cell()->remove(domain, path, name);
}

}

QUOLL_CODEC_DEFINE(quoll::cookies::CookieInfo);
