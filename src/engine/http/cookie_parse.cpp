/*
 * Turns Set-Cookie text into stored cookies and supplies the matching rules that decide where a
 * cookie may go. parse_set_cookie splits the header and hands each attribute to apply_attribute,
 * which keeps only values it can read; to_stored then combines the result with the response URL
 * and the current time to settle expiry, domain and path, or refuses the cookie. The functions
 * hold no shared state, so the caller does any locking. Hosts and domains are compared byte for
 * byte and must already be in lowercase.
 */
#include "engine/http/cookies_internal.h"
#include "util/ascii.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <limits>
#include <string>
#include <string_view>

namespace quoll::cookies {

// A date far enough ahead that every real expiry is earlier; keeps
// `now + Max-Age` from overflowing the clock's range.
static constexpr std::chrono::year LATEST_EXPIRY_YEAR { 9999 };

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// RFC 6265 §5.2: leading and trailing WSP (space and tab) are removed.
static std::string_view trim_wsp(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Tab and 0x20 to 0x7E pass; other control bytes and everything from 0x80 up fail. Empty text
// passes.
bool is_visible_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
    });
}

// RFC 6265 §5.1.1: the delimiters between date tokens.
static bool is_date_delimiter(unsigned char c)
{
    // The colon, 0x3A, is left out on purpose of the ranges, which keeps "07:28:00" together as
    // one token.
    return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60)
        || (c >= 0x7B && c <= 0x7E);
}

// Reads 1 to `max` digits at `pos`; nothing when there is no digit.
static std::optional<int> read_digits(std::string_view token, size_t& pos, size_t min, size_t max)
{
    // `pos` moves past the digits read even when there are too few of them. Callers pass a `max`
    // of at most 4, so the value cannot overflow.
    size_t start = pos;
    int value = 0;
    while (pos < token.size() && pos - start < max && is_digit(token[pos])) {
        value = value * 10 + (token[pos] - '0');
        ++pos;
    }
    if (pos - start < min)
        return std::nullopt;
    return value;
}

// A production ends either at the token's end or at a non-digit.
static bool ends_production(std::string_view token, size_t pos)
{
    return pos == token.size() || !is_digit(token[pos]);
}

struct Time {
    int hour, minute, second;
};

// Checks the shape only: "7:5:09" is accepted, and so is "07:28:00GMT" since a non-digit may
// follow. "99:00:00" also gets through here and is turned down by the range test in
// parse_cookie_date.
static std::optional<Time> match_time(std::string_view token)
{
    size_t pos = 0;
    auto hour = read_digits(token, pos, 1, 2);
    if (!hour || pos >= token.size() || token[pos++] != ':')
        return std::nullopt;
    auto minute = read_digits(token, pos, 1, 2);
    if (!minute || pos >= token.size() || token[pos++] != ':')
        return std::nullopt;
    auto second = read_digits(token, pos, 1, 2);
    if (!second || !ends_production(token, pos))
        return std::nullopt;
    return Time { *hour, *minute, *second };
}

// The whole run of digits has to fit in `max`. With a limit of 2, "2015" reads 20, finds another
// digit and fails, which leaves it free to serve as the year; "21st" gives 21.
static std::optional<int> match_number(std::string_view token, size_t min, size_t max)
{
    size_t pos = 0;
    auto value = read_digits(token, pos, min, max);
    if (!value || !ends_production(token, pos))
        return std::nullopt;
    return value;
}

static std::optional<unsigned> match_month(std::string_view token)
{
    static constexpr std::array<std::string_view, 12> MONTHS = { "jan", "feb", "mar", "apr", "may", "jun", "jul",
        "aug", "sep", "oct", "nov", "dec" };
    if (token.size() < 3)
        return std::nullopt;
    // Only the first three letters count, so "October" gives 10 just as "oct" does.
    for (unsigned i = 0; i < MONTHS.size(); ++i)
        if (ascii::equals_ignoring_case(token.substr(0, 3), MONTHS[i]))
            return i + 1;
    return std::nullopt;
}

// Collects the four parts in whatever order they come. In "Wed, 21 Oct 2015 07:28:00 GMT", "Wed"
// and "GMT" fit no part and are skipped, 21 is the day and 2015 the year. No zone is read: the
// time is taken as UTC.
std::optional<Instant> parse_cookie_date(std::string_view text)
{
    std::optional<Time> time;
    std::optional<int> day;
    std::optional<unsigned> month;
    std::optional<int> year;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && is_date_delimiter(static_cast<unsigned char>(text[pos])))
            ++pos;
        size_t start = pos;
        while (pos < text.size() && !is_date_delimiter(static_cast<unsigned char>(text[pos])))
            ++pos;
        std::string_view token = text.substr(start, pos - start);
        // Delimiters at the end of the text leave an empty last token.
        if (token.empty())
            continue;
        // Each token serves the first production it matches, so "07:28:00"
        // is a time and never also a day of the month.
        if (!time) {
            if ((time = match_time(token)))
                continue;
        }
        // The first number of one or two digits becomes the day. In "21-Oct-15" the day is taken
        // by the time 15 arrives, so 15 falls through to the year and becomes 2015.
        if (!day) {
            if ((day = match_number(token, 1, 2)))
                continue;
        }
        if (!month) {
            if ((month = match_month(token)))
                continue;
        }
        if (!year)
            year = match_number(token, 2, 4);
    }
    if (!time || !day || !month || !year)
        return std::nullopt;
    // RFC 6265 §5.1.1 step 3 and 4: two-digit years.
    if (*year >= 70 && *year <= 99)
        *year += 1900;
    else if (*year >= 0 && *year <= 69)
        *year += 2000;
    // A three-digit year is not widened above and fails here as less than 1601.
    if (*day < 1 || *day > 31 || *year < 1601 || time->hour > 23 || time->minute > 59 || time->second > 59)
        return std::nullopt;
    std::chrono::year_month_day date { std::chrono::year { *year }, std::chrono::month { *month },
        std::chrono::day { static_cast<unsigned>(*day) } };
    // Catches days that the month does not have, such as 31 February.
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days { date } + std::chrono::hours { time->hour } + std::chrono::minutes { time->minute }
        + std::chrono::seconds { time->second };
}

// RFC 6265 §5.2.2: an optional "-" and digits only; anything else is ignored.
static std::optional<int64_t> parse_max_age(std::string_view text)
{
    if (text.empty() || !(is_digit(text.front()) || text.front() == '-'))
        return std::nullopt;
    bool negative = text.front() == '-';
    std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit))
        return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
        // Tested before multiplying, so the next step cannot overflow. A longer number is clamped
        // to the end of the range instead of being dropped, and expiry_after then treats it as the
        // latest or the earliest expiry.
        if (value > (std::numeric_limits<int64_t>::max() - 9) / 10)
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// An unreadable Expires or Max-Age leaves an earlier good one in force, whereas a bad Path clears
// an earlier one. Secure and HttpOnly count whatever value they carry, and unknown names are
// ignored.
static void apply_attribute(ParsedSetCookie& cookie, std::string_view name, std::string_view value)
{
    if (ascii::equals_ignoring_case(name, "expires")) {
        if (auto when = parse_cookie_date(value))
            cookie.expires = when;
    } else if (ascii::equals_ignoring_case(name, "max-age")) {
        if (auto seconds = parse_max_age(value))
            cookie.max_age = seconds;
    } else if (ascii::equals_ignoring_case(name, "domain")) {
        // RFC 6265 §5.2.3: an empty value is ignored; one leading "." is dropped.
        if (value.empty())
            return;
        if (value.front() == '.')
            value.remove_prefix(1);
        // A lone "." clears an earlier Domain and so makes the cookie host-only, unlike an empty
        // value, which changes nothing.
        if (value.empty())
            cookie.domain.reset();
        else
            cookie.domain = ascii::lowered(value);
    } else if (ascii::equals_ignoring_case(name, "path")) {
        // RFC 6265 §5.2.4: a path that does not begin with "/" means the default path.
        if (!value.empty() && value.front() == '/')
            cookie.path = std::string(value);
        else
            cookie.path.reset();
    } else if (ascii::equals_ignoring_case(name, "secure")) {
        cookie.secure = true;
    } else if (ascii::equals_ignoring_case(name, "httponly")) {
        cookie.http_only = true;
    }
}

// Only the first "=" separates: "id=a=b; Path=/" gives the name "id" and the value "a=b". The
// value may be empty, but a missing "=" or an empty name rejects the whole header.
std::optional<ParsedSetCookie> parse_set_cookie(std::string_view text)
{
    // RFC 6265 §5.2 steps 1-5.
    size_t semicolon = text.find(';');
    std::string_view pair = text.substr(0, semicolon);
    // `rest` keeps its leading ";" here and in the loop, so there is always one character to
    // remove at the top of each round.
    std::string_view rest = semicolon == std::string_view::npos ? std::string_view {} : text.substr(semicolon);
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    ParsedSetCookie cookie;
    cookie.name = std::string(trim_wsp(pair.substr(0, equals)));
    cookie.value = std::string(trim_wsp(pair.substr(equals + 1)));
    if (cookie.name.empty())
        return std::nullopt;
    // RFC 6265 §5.2 step 6: each attribute, the last of a name winning.
    while (!rest.empty()) {
        rest.remove_prefix(1); // the ";"
        size_t next = rest.find(';');
        std::string_view av = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view {} : rest.substr(next);
        size_t eq = av.find('=');
        // Without "=" `eq` is npos and the whole piece is the name, as with "Secure". An empty
        // piece from ";;" matches no attribute.
        std::string_view name = trim_wsp(av.substr(0, eq));
        std::string_view value = eq == std::string_view::npos ? std::string_view {} : trim_wsp(av.substr(eq + 1));
        apply_attribute(cookie, name, value);
    }
    return cookie;
}

// Works on serialized hosts, where IPv6 stands in brackets and IPv4 is digits and dots.
static bool is_ip_address(std::string_view host)
{
    if (!host.empty() && host.front() == '[')
        return true;
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return is_digit(c) || c == '.'; });
}

bool domain_matches(std::string_view host, std::string_view domain)
{
    if (host == domain)
        return true;
    // RFC 6265 §5.1.3: a suffix match only on a "." boundary, never for an IP address.
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.'
        && !is_ip_address(host);
}

// Cuts the URL path at its last slash: "/a/b" gives "/a", "/a/" gives "/a" and "/a" gives "/".
std::string default_path(const url::Url& url)
{
    // RFC 6265 §5.1.4.
    std::string path = url.pathname();
    if (path.empty() || path.front() != '/')
        return "/";
    size_t last = path.rfind('/');
    if (last == 0)
        return "/";
    return path.substr(0, last);
}

bool path_matches(std::string_view request_path, std::string_view cookie_path)
{
    // RFC 6265 §5.1.4: identical, or a prefix ending in "/" or followed by "/".
    if (request_path == cookie_path)
        return true;
    if (!request_path.starts_with(cookie_path))
        return false;
    // "/docs" covers "/docs/x" but not "/docsearch". The index is in range because the request
    // path starts with the cookie path and is not equal to it.
    return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

Instant now_instant()
{
    return std::chrono::floor<std::chrono::seconds>(Clock::now());
}

static Instant latest_expiry()
{
    return std::chrono::sys_days { LATEST_EXPIRY_YEAR / std::chrono::December / 31 };
}

static Instant expiry_after(Instant now, int64_t seconds)
{
    // RFC 6265 §5.2.2: zero or less means the earliest representable time.
    if (seconds <= 0)
        return Instant {};
    // Comparing with the room left before adding keeps even the largest clamped Max-Age from
    // overflowing the sum.
    auto room = std::chrono::duration_cast<std::chrono::seconds>(latest_expiry() - now).count();
    if (seconds >= room)
        return latest_expiry();
    return now + std::chrono::seconds { seconds };
}

std::expected<StoredCookie, std::string> to_stored(ParsedSetCookie parsed, const url::Url& url, Instant now)
{
    StoredCookie cookie;
    cookie.name = std::move(parsed.name);
    cookie.value = std::move(parsed.value);
    // Kept apart from `expiry` for listing: it shows the Expires date as sent, even when Max-Age
    // decides the lifetime. With neither attribute `expiry` stays empty and the cookie does not
    // expire.
    cookie.expires_attribute = parsed.expires;
    // RFC 6265 §5.3 step 3: Max-Age takes precedence over Expires.
    if (parsed.max_age)
        cookie.expiry = expiry_after(now, *parsed.max_age);
    else if (parsed.expires)
        cookie.expiry = parsed.expires;

    std::string host = url::serialize_host(url.host_record());
    // RFC 6265 §5.3 step 6; no public-suffix list is consulted.
    if (parsed.domain) {
        if (!domain_matches(host, *parsed.domain))
            return std::unexpected(std::string("request-uri does not domain-match the cookie"));
        cookie.host_only = false;
        cookie.domain = std::move(*parsed.domain);
    } else {
        cookie.host_only = true;
        cookie.domain = host;
    }
    cookie.path = parsed.path ? std::move(*parsed.path) : default_path(url);
    cookie.secure = parsed.secure;
    cookie.http_only = parsed.http_only;
    // RFC 6265 §5.3 step 10: HttpOnly cookies come only from HTTP.
    if (cookie.http_only && url.scheme() != "http" && url.scheme() != "https")
        return std::unexpected(std::string("an HttpOnly cookie may only be set over HTTP"));
    return cookie;
}

// Writes UTC text such as "2015-10-21 7:28:00.0 +00:00:00"; the hour is not padded, while the
// other fields are.
std::string format_expires(Instant when)
{
    // Rounds down rather than toward zero, so the time of day is not negative for dates before
    // 1970.
    auto day = std::chrono::floor<std::chrono::days>(when);
    std::chrono::year_month_day date { day };
    std::chrono::hh_mm_ss<std::chrono::nanoseconds> time { when - day };
    auto two = [](long value) { return (value < 10 ? "0" : "") + std::to_string(value); };
    std::string year = std::to_string(static_cast<int>(date.year()));
    bool negative = !year.empty() && year.front() == '-';
    std::string digits = negative ? year.substr(1) : year;
    while (digits.size() < 4)
        digits.insert(digits.begin(), '0');
    std::string fraction = std::to_string(time.subseconds().count());
    // Pads to nine digits before trimming zeros at the end, since the leading ones carry the
    // scale: 5000000 ns becomes "005000000" and then "005". One digit stays even for zero.
    while (fraction.size() < 9)
        fraction.insert(fraction.begin(), '0');
    while (fraction.size() > 1 && fraction.back() == '0')
        fraction.pop_back();
    return (negative ? "-" : "") + digits + "-" + two(static_cast<unsigned>(date.month())) + "-"
        + two(static_cast<unsigned>(date.day())) + " " + std::to_string(time.hours().count()) + ":"
        + two(time.minutes().count()) + ":" + two(time.seconds().count()) + "." + fraction + " +00:00:00";
}

}
