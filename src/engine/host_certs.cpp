/*
 * Picks the TLS settings for a request URL from a per-user JSON list of host patterns. for_url
 * reduces the URL to a lowercase host and a port, best_match rates the enabled entries with score,
 * and the winner's settings are copied out. The list sits in one process-wide cache that is filled
 * on first use; a missing, unreadable or malformed file counts as an empty list, so lookups then
 * find nothing rather than fail. Pointers into the list are valid only while the cache lock is
 * held.
 */
#include "engine/host_certs.h"

#include "codec/codec.h"
#include "engine/tls_openssl_internal.h"
#include "store/pointer.h"
#include "url/url.h"
#include "util/app_identity.h"
#include "util/utf8.h"

#include <charconv>
#include <mutex>
#include <shared_mutex>

namespace quoll::certs {

static constexpr std::string_view FILE_NAME = "certificates.json";

static std::string_view trim_whitespace(std::string_view text)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Changes ASCII letters only, so the bytes of a UTF-8 name pass through unaltered and the locale
// plays no part.
static std::string lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::filesystem::path> certs_path()
{
    auto base = pointer::data_local_dir();
    if (!base)
        return std::nullopt;
    return *base / std::string(app_identity::APP_ID) / std::string(FILE_NAME);
}

HostCerts read_from_disk()
{
    auto path = certs_path();
    if (!path)
        return {};
    auto text = tls::read_file(path->string());
    if (!text || !utf8::is_valid(*text))
        return {};
    auto list = codec::from_json_text<HostCerts>(*text);
    return list ? std::move(*list) : HostCerts {};
}

namespace {

// The process-wide list: empty until first use, held only to copy, search,
// fill or replace; the file is read outside the lock.
class Cache {
public:
    // `use` runs under the lock, so it must return a copy and must not call back into the cache.
    // Both returns have to deduce the same type, which is why a callback with mixed results spells
    // out its return type.
    template <class F>
    auto with_list(F&& use)
    {
        {
            std::shared_lock lock(m_mutex);
            if (m_list)
                return use(*m_list);
        }
        HostCerts read = read_from_disk();
        std::unique_lock lock(m_mutex);
        // Another thread may have filled the list between the two locks, so it is tested again. An
        // empty result is kept as well, and the file is not read again after that.
        if (!m_list)
            m_list = std::move(read); // a racing caller's copy is dropped
        return use(*m_list);
    }

private:
    std::shared_mutex m_mutex;
    std::optional<HostCerts> m_list;
};

}

static Cache& cache()
{
    static Cache instance;
    return instance;
}

HostCerts get()
{
    return cache().with_list([](const HostCerts& list) { return list; });
}

// A decimal port from 0 to 65535, one leading "+" allowed.
static std::optional<uint16_t> parse_port(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    // Too many digits end in a from_chars error and 70000 fails the range test; a leftover
    // character, as in "80a", fails the end test.
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Rates one pattern: 3 for an exact host, 1 for a "*." wildcard, plus 1 when the pattern names the
// port. "*.example.com:8443" gives 2 and plain "api.example.com" gives 3, so an exact host
// outranks any wildcard. The caller passes `host` in lowercase and without brackets; nothing comes
// back when the pattern does not apply.
std::optional<int> score(std::string_view pattern_text, std::string_view host, std::optional<uint16_t> port)
{
    std::string pattern = lowered(trim_whitespace(pattern_text));
    if (pattern.empty())
        return std::nullopt;
    // The port follows the last ":" after any "]", so "[::1]:8443" splits
    // there while a bare "::1" reads as host ":" and port "1".
    size_t bracket = pattern.rfind(']');
    size_t search_from = bracket == std::string::npos ? 0 : bracket + 1;
    size_t colon = pattern.rfind(':');
    std::string_view host_part = pattern;
    std::optional<uint16_t> pattern_port;
    if (colon != std::string::npos && colon >= search_from) {
        pattern_port = parse_port(std::string_view(pattern).substr(colon + 1));
        if (!pattern_port)
            return std::nullopt;
        host_part = std::string_view(pattern).substr(0, colon);
    }
    // Brackets go because the host to compare with has none: "[::1]" becomes "::1".
    while (!host_part.empty() && (host_part.front() == '[' || host_part.front() == ']'))
        host_part.remove_prefix(1);
    while (!host_part.empty() && (host_part.back() == '[' || host_part.back() == ']'))
        host_part.remove_suffix(1);
    if (host_part.empty())
        return std::nullopt;

    int base = 0;
    if (host_part.starts_with("*.")) {
        std::string_view rest = host_part.substr(2);
        if (rest.empty())
            return std::nullopt;
        // The suffix keeps its dot, so "*.example.com" takes "a.example.com" but not
        // "badexample.com".
        std::string suffix = "." + std::string(rest);
        // One or more labels in front: never the domain itself.
        if (!(host.size() > suffix.size() && host.ends_with(suffix)))
            return std::nullopt;
        base = 1;
    } else {
        if (host_part.find('*') != std::string_view::npos || host != host_part)
            return std::nullopt;
        base = 3;
    }
    if (!pattern_port)
        return base;
    // A pattern with a port never matches a URL whose port is unknown.
    if (!port || *port != *pattern_port)
        return std::nullopt;
    return base + 1;
}

// Returns a pointer into `entries`, or null when no enabled entry applies. On equal scores the
// longer pattern wins: for "v1.api.example.com", "*.api.example.com" beats "*.example.com".
const HostCert* best_match(const std::vector<HostCert>& entries, std::string_view host, std::optional<uint16_t> port)
{
    const HostCert* best = nullptr;
    int best_score = 0;
    for (const auto& entry : entries) {
        if (!entry.enabled)
            continue;
        auto points = score(entry.host, host, port);
        if (!points)
            continue;
        // Strictly better only, so the earlier of two equal entries stays.
        if (!best || *points > best_score || (*points == best_score && entry.host.size() > best->host.size())) {
            best = &entry;
            best_score = *points;
        }
    }
    return best;
}

static std::optional<url::Url> parse_target(std::string_view text)
{
    // Text such as "localhost:3000" can parse as a scheme with no host, so a parse alone is not
    // enough and a host is required too.
    auto url = url::Url::parse(text);
    if (url && !std::holds_alternative<url::NoHost>(url->host_record())
        && !std::holds_alternative<url::EmptyHost>(url->host_record()))
        return std::move(*url);
    if (text.find("://") != std::string_view::npos)
        return std::nullopt;
    auto https = url::Url::parse("https://" + std::string(text));
    if (!https)
        return std::nullopt;
    return std::move(*https);
}

std::optional<model::TlsConfig> for_url(std::string_view url_text)
{
    std::string_view text = trim_whitespace(url_text);
    if (text.empty())
        return std::nullopt;
    auto url = parse_target(text);
    if (!url)
        return std::nullopt;
    std::string host = url::serialize_host(url->host_record());
    // An IPv6 host is serialized as "[::1]", while score compares it without brackets.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    host = lowered(host);
    if (host.empty())
        return std::nullopt;
    std::optional<uint16_t> port = url->port_number();
    if (!port)
        port = url::default_port(url->scheme()); // none for schemes without a default
    // The entry points into the cached list, so its settings are copied before the lock is
    // released.
    return cache().with_list([&](const HostCerts& list) -> std::optional<model::TlsConfig> {
        const HostCert* entry = best_match(list.entries, host, port);
        if (!entry)
            return std::nullopt;
        return entry->tls;
    });
}

}
