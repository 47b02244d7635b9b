/*
 * Converts timestamps, durations and field paths to and from their JSON text, without shared
 * state. The formatters check the range first and return nullopt outside it. The parsers move one
 * index through the text with small readers and succeed only if nothing is left over. Timestamps
 * pass through a day count in both directions. A parser may write its outputs before it fails, so
 * they count only when it returns true.
 */
#include "live/grpc/well_known_internal.h"

#include <charconv>
#include <cstdio>

namespace quoll::live_grpc::well_known {

constexpr int32_t NANOS_PER_SECOND = 1'000'000'000;

// Days since 1970-01-01 for a proleptic Gregorian date (H. Hinnant's
// days_from_civil), and back.
static int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    // Years run from March so that the leap day comes last: 2024-02-29 becomes day 365, counted
    // from zero, of year 2023.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted to round down: year -1 lands
    // in era -1 as year 399 of it.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

static void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing: day 1460 is the fourth year's leap day, and 1459 /
    // 365 gives 3 where 1460 / 365 would give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Months count from March as 0, so 10 and 11 are January and February, which belong to the
    // next civil year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// The fraction as the mapping writes it: none, or 3, 6 or 9 digits.
static std::string fraction(int32_t nanos)
{
    char buffer[16];
    if (nanos == 0)
        return "";
    // The coarsest unit that loses nothing wins: 500,000,000 gives ".500" and 21,000 gives
    // ".000021". Callers pass a non-negative value below one second.
    if (nanos % 1'000'000 == 0)
        std::snprintf(buffer, sizeof buffer, ".%03d", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
        std::snprintf(buffer, sizeof buffer, ".%06d", nanos / 1'000);
    else
        std::snprintf(buffer, sizeof buffer, ".%09d", nanos);
    return buffer;
}

std::optional<std::string> format_timestamp(int64_t seconds, int32_t nanos)
{
    if (seconds < MIN_TIMESTAMP_SECONDS || seconds > MAX_TIMESTAMP_SECONDS || nanos < 0 || nanos >= NANOS_PER_SECOND)
        return std::nullopt;
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Before 1970 the remainder is negative, so a day is borrowed: second -1 becomes day -1 with
    // 86399 left, or 1969-12-31T23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(days, year, month, day);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(year), month,
        day, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
        static_cast<long long>(rest % 60));
    return std::string(buffer) + fraction(nanos) + "Z";
}

// Takes exactly `count` digits, with no sign or space. `at` moves only on success, but `value` may
// hold a partial number after a failure.
static bool read_digits(std::string_view text, size_t& at, size_t count, int64_t& value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = text[at + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    return true;
}

static bool expect(std::string_view text, size_t& at, char c)
{
    if (at >= text.size() || text[at] != c)
        return false;
    ++at;
    return true;
}

// ".d…" with one to nine digits, as nanoseconds.
static bool read_fraction(std::string_view text, size_t& at, int32_t& nanos)
{
    nanos = 0;
    // A missing fraction is a success with zero nanoseconds; a bare "." fails below.
    if (at >= text.size() || text[at] != '.')
        return true;
    ++at;
    size_t digits = 0;
    int64_t value = 0;
    // A tenth digit stays unread, so the caller's next check rejects the text.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 9) {
        value = value * 10 + (text[at] - '0');
        ++at;
        ++digits;
    }
    if (digits == 0)
        return false;
    // Scales to nine digits: ".021" reads as 21 and is multiplied by ten six times, giving
    // 21,000,000.
    for (size_t i = digits; i < 9; ++i)
        value *= 10;
    nanos = static_cast<int32_t>(value);
    return true;
}

bool parse_timestamp(std::string_view text, int64_t& seconds, int32_t& nanos)
{
    size_t at = 0;
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_digits(text, at, 4, year) || !expect(text, at, '-') || !read_digits(text, at, 2, month)
        || !expect(text, at, '-') || !read_digits(text, at, 2, day))
        return false;
    if (at >= text.size() || (text[at] != 'T' && text[at] != 't'))
        return false;
    ++at;
    if (!read_digits(text, at, 2, hour) || !expect(text, at, ':') || !read_digits(text, at, 2, minute)
        || !expect(text, at, ':') || !read_digits(text, at, 2, second) || !read_fraction(text, at, nanos))
        return false;
    // Leap seconds (":60") are refused. The day is only held to 31 here; the month's own length is
    // tested below.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return false;
    int64_t offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int sign = text[at] == '-' ? -1 : 1;
        ++at;
        int64_t offset_hours = 0, offset_minutes = 0;
        if (!read_digits(text, at, 2, offset_hours) || !expect(text, at, ':') || !read_digits(text, at, 2, offset_minutes))
            return false;
        // Local time is ahead of UTC for "+", so the offset is subtracted later: 10:00:00+02:00
        // becomes 08:00:00.
        offset = sign * (offset_hours * 3600 + offset_minutes * 60);
    } else {
        return false;
    }
    if (at != text.size())
        return false;
    // A day beyond the month's end would roll over silently: check it by a round trip.
    int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    int64_t check_year = 0;
    unsigned check_month = 0, check_day = 0;
    civil_from_days(days, check_year, check_month, check_day);
    // 2023-02-30 comes back as March 2 and fails. The year needs no test, since December has 31
    // days.
    if (check_month != month || check_day != day)
        return false;
    seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
    // Tested after the offset, which can push a time at either end of the range outside it.
    return seconds >= MIN_TIMESTAMP_SECONDS && seconds <= MAX_TIMESTAMP_SECONDS;
}

std::optional<std::string> format_duration(int64_t seconds, int32_t nanos)
{
    if (seconds < -MAX_DURATION_SECONDS || seconds > MAX_DURATION_SECONDS || nanos <= -NANOS_PER_SECOND
        || nanos >= NANOS_PER_SECOND || (seconds > 0 && nanos < 0) || (seconds < 0 && nanos > 0))
        return std::nullopt;
    // Either part can carry the sign: zero seconds with -500,000,000 nanoseconds is "-0.500s".
    bool negative = seconds < 0 || nanos < 0;
    uint64_t whole = seconds < 0 ? static_cast<uint64_t>(-seconds) : static_cast<uint64_t>(seconds);
    return std::string(negative ? "-" : "") + std::to_string(whole) + fraction(nanos < 0 ? -nanos : nanos) + "s";
}

bool parse_duration(std::string_view text, int64_t& seconds, int32_t& nanos)
{
    if (text.size() < 2 || text.back() != 's')
        return false;
    text.remove_suffix(1);
    bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    size_t at = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        ++at;
    // A digit must come before the point, so ".5s" and "--1s" fail.
    if (at == 0)
        return false;
    uint64_t whole = 0;
    // A number too large for 64 bits is reported as an error here instead of wrapping.
    auto [end, error] = std::from_chars(text.data(), text.data() + at, whole);
    if (error != std::errc() || end != text.data() + at || whole > static_cast<uint64_t>(MAX_DURATION_SECONDS))
        return false;
    if (!read_fraction(text, at, nanos) || at != text.size())
        return false;
    seconds = negative ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
    // Both parts take the sign: "-1.5s" gives -1 and -500,000,000.
    if (negative)
        nanos = -nanos;
    return true;
}

// Drops each underscore and raises the next character if it is a lowercase letter; dots pass
// through, so "foo_bar.baz_qux" becomes "fooBar.bazQux".
std::string snake_to_camel(std::string_view path)
{
    std::string out;
    bool upper = false;
    for (char c : path) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return out;
}

// Each capital gains an underscore, even the first: "fooBar" gives "foo_bar" and "Foo" gives
// "_foo".
std::string camel_to_snake(std::string_view path)
{
    std::string out;
    for (char c : path) {
        if (c >= 'A' && c <= 'Z') {
            out += '_';
            out += static_cast<char>(c - 'A' + 'a');
            continue;
        }
        out += c;
    }
    return out;
}

}
