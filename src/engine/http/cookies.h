#pragma once

// An in-memory RFC 6265 cookie store. Nothing is ever written to disk: every
// process starts with an empty process jar, and each MCP server instance
// keeps an isolated jar of its own.

#include "codec/record.h"
#include "model/response_parts.h"
#include "url/url.h"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::cookies {

// One listed cookie: `domain` and `path` are the exact keys `delete_cookie`
// matches. `expires` is the Expires attribute as received (rendered as
// "2015-10-21 7:28:00.0 +00:00:00"), absent when the cookie had none, even
// when Max-Age gave it an expiry.
struct CookieInfo {
    std::string domain;
    std::string path;
    std::string name;
    std::string value;
    bool secure = false;
    bool http_only = false;
    std::optional<std::string> expires;

    bool operator==(const CookieInfo&) const = default;
};

struct StoredCookie; // cookies_internal.h

class Jar {
public:
    Jar();
    ~Jar();
    Jar(const Jar&) = delete;
    Jar& operator=(const Jar&) = delete;

    // A new empty jar that nothing else shares.
    [[nodiscard]] static std::shared_ptr<Jar> isolated();

    // Stores the cookies of a response's Set-Cookie values (RFC 6265 §5.3).
    // Values that are not visible ASCII, do not parse or are refused change
    // nothing; no error reaches the exchange.
    void set_cookies(const std::vector<std::string>& header_values, const url::Url& response_url);

    // The Cookie header value for a request to `url` (RFC 6265 §5.4), or
    // nothing when no stored cookie matches.
    [[nodiscard]] std::optional<std::string> cookies(const url::Url& request_url) const;

    // Stores one cookie built by hand as if `origin` had set it with the given
    // Domain and Path attributes; the error is the store's refusal text.
    [[nodiscard]] std::expected<void, std::string> insert(std::string_view domain, std::string_view path,
        std::string_view name, std::string_view value, const url::Url& origin);
    // Every held cookie, expired ones still held included, sorted stably by
    // domain then name.
    [[nodiscard]] std::vector<CookieInfo> list() const;
    void clear();
    // Removes the cookie kept under exactly these keys; nothing when none is.
    void remove(std::string_view domain, std::string_view path, std::string_view name);

private:
    mutable std::mutex m_mutex;
    std::vector<StoredCookie> m_cookies; // store order: first stored first
};

// The cookie store of one execution: everything goes to the wrapped jar, and
// every visible-ASCII Set-Cookie value is also noted with its response URL.
class RecordingJar {
public:
    struct Records {
        std::mutex mutex;
        std::vector<model::SetCookieRecord> list;
    };

    RecordingJar(std::shared_ptr<Jar> jar, std::shared_ptr<Records> records);

    void set_cookies(const std::vector<std::string>& header_values, const url::Url& response_url);
    [[nodiscard]] std::optional<std::string> cookies(const url::Url& request_url) const;

    // Empties the record list and returns what it held, in arrival order.
    [[nodiscard]] std::vector<model::SetCookieRecord> take_records();

private:
    std::shared_ptr<Jar> m_jar;
    std::shared_ptr<Records> m_records;
};

// The process jar, created empty by the first caller; never replaced.
[[nodiscard]] std::shared_ptr<Jar> jar_cell();

// The management operations; all act on the process jar.
// `set` stores a session cookie for `domain` (and its subdomains) and `path`;
// its error is the URL parser's text ("empty host", "invalid domain
// character", ...) or the store's refusal text.
[[nodiscard]] std::expected<void, std::string> set(std::string_view domain, std::string_view path,
    std::string_view name, std::string_view value);
[[nodiscard]] std::vector<CookieInfo> list();
void clear();
void delete_cookie(std::string_view domain, std::string_view path, std::string_view name);

}

template <>
struct quoll::codec::Record<quoll::cookies::CookieInfo> {
    using T = quoll::cookies::CookieInfo;
    static constexpr std::string_view name = "CookieInfo";
    static constexpr auto fields = std::tuple {
        field("domain", &T::domain).required(),
        field("path", &T::path).required(),
        field("name", &T::name).required(),
        field("value", &T::value).required(),
        field("secure", &T::secure).required(),
        field("httpOnly", &T::http_only).required(),
        field("expires", &T::expires),
    };
};
QUOLL_CODEC_DECLARE(quoll::cookies::CookieInfo);
