#pragma once

// The parsing and matching rules of the cookie jar, reachable by its tests.

#include "url/url.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quoll::cookies {

using Clock = std::chrono::system_clock;
// Whole seconds: cookie dates have no finer grain, and years up to 9999 fit
// where the clock's own nanosecond time points would overflow.
using Instant = std::chrono::sys_seconds;

[[nodiscard]] Instant now_instant();

// A Set-Cookie string split into its parts (RFC 6265 §5.2). Attributes that
// do not parse are left unset, as the RFC says to ignore them.
struct ParsedSetCookie {
    std::string name;
    std::string value;
    std::optional<std::string> domain; // without one leading ".", lower case; unset when empty
    std::optional<std::string> path;   // as written, only when it begins with "/"
    std::optional<Instant> expires;
    std::optional<int64_t> max_age; // seconds
    bool secure = false;
    bool http_only = false;
};

struct StoredCookie {
    std::string domain; // the domain key
    std::string path;   // the path key
    std::string name;
    std::string value;
    bool host_only = true;
    bool secure = false;
    bool http_only = false;
    std::optional<Instant> expires_attribute; // for listing only
    std::optional<Instant> expiry;            // unset: lasts until the process ends
};

// RFC 6265 §5.2; nothing when the string is no cookie at all.
[[nodiscard]] std::optional<ParsedSetCookie> parse_set_cookie(std::string_view text);

// RFC 6265 §5.1.1; nothing when the text is no cookie-date.
[[nodiscard]] std::optional<Instant> parse_cookie_date(std::string_view text);

// RFC 6265 §5.1.3.
[[nodiscard]] bool domain_matches(std::string_view host, std::string_view domain);

// RFC 6265 §5.1.4.
[[nodiscard]] std::string default_path(const url::Url& url);
[[nodiscard]] bool path_matches(std::string_view request_path, std::string_view cookie_path);

// RFC 6265 §5.3: the cookie to store for `parsed` received from `url`, or the
// refusal text.
[[nodiscard]] std::expected<StoredCookie, std::string> to_stored(ParsedSetCookie parsed, const url::Url& url,
    Instant now);

// The Expires attribute as the listing shows it: "2015-10-21 7:28:00.0 +00:00:00".
[[nodiscard]] std::string format_expires(Instant when);

// True for every byte a tab or in 0x20..0x7E.
[[nodiscard]] bool is_visible_ascii(std::string_view text);

}
