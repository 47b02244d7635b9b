/*
 * Signs a request with AWS Signature Version 4 and returns the headers that carry the signature.
 * The signing time becomes a timestamp and a date, the request is rewritten in canonical form and
 * hashed, and the string built from that is signed with a key derived for the date, region and
 * service. The server repeats the same steps and compares, so a single differing byte in any of
 * these texts makes the signature fail. Nothing is kept between calls: the time and the payload
 * hash come in with the input.
 */
#include "engine/auth/sigv4.h"

#include "engine/auth/hashes_internal.h"
#include "engine/auth/sigv4_internal.h"
#include "url/percent_encoding.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cassert>

namespace quoll::sigv4 {

static constexpr std::string_view ALGORITHM = "AWS4-HMAC-SHA256";
// Closes both the credential scope and the chain of keys, so the two have to use the same text.
static constexpr std::string_view SCOPE_TERMINATOR = "aws4_request";
static constexpr uint64_t SECONDS_PER_DAY = 86'400;
// civil_from_days: day 0 of the era calendar is 0000-03-01, 719,468 days
// before 1970-01-01; an era is 400 Gregorian years of 146,097 days.
static constexpr int64_t EPOCH_SHIFT_DAYS = 719'468;
static constexpr int64_t DAYS_PER_ERA = 146'097;

// Lower-case digits, as the signature needs; uri_encode writes upper-case ones, so the two are not
// interchangeable.
std::string hex(std::string_view bytes)
{
    return engine::to_hex(bytes);
}

std::string payload_hash(std::string_view bytes)
{
    return engine::hash_hex(engine::HashAlgorithm::Sha256, bytes);
}

// Returns the 32 raw bytes and not hexadecimal text, because signing_key feeds each result in as
// the next key. The key's length is passed along, so zero bytes inside it do no harm.
std::string hmac(std::string_view key, std::string_view message)
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    [[maybe_unused]] auto* done = HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
        reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
    assert(done && "HMAC-SHA256 over in-memory bytes cannot fail");
    return std::string(reinterpret_cast<const char*>(mac), length);
}

static bool is_unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

// Encodes byte by byte everything outside the unreserved set, the slash included: "a/b" becomes
// a%2Fb and a space becomes %20, never a plus.
std::string uri_encode(std::string_view text)
{
    static constexpr std::string_view HEX = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (is_unreserved(c)) {
            out += c;
            continue;
        }
        auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += HEX[byte >> 4];
        out += HEX[byte & 0x0F];
    }
    return out;
}

// Takes 0 to 99 only; a larger value would give a first character that is no digit.
static std::string two_digits(unsigned value)
{
    return std::string { static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10) };
}

static std::string four_digits(int64_t value)
{
    std::string text = std::to_string(value);
    return std::string(text.size() < 4 ? 4 - text.size() : 0, '0') + text;
}

AmzDates amz_dates(uint64_t seconds_since_epoch)
{
    // Howard Hinnant's civil_from_days, proleptic Gregorian, UTC.
    int64_t days = static_cast<int64_t>(seconds_since_epoch / SECONDS_PER_DAY) + EPOCH_SHIFT_DAYS;
    uint64_t second_of_day = seconds_since_epoch % SECONDS_PER_DAY;
    // For second 0, days is 719,468, which gives era 4 and day_of_era 135,080. The steps below
    // lead to year_of_era 369, day_of_year 306 and shifted_month 10, which is 1 January 1970.
    int64_t era = days / DAYS_PER_ERA;
    int64_t day_of_era = days - era * DAYS_PER_ERA;
    // The corrections take out leap days so that 365 divides evenly. The last one matters only on
    // day 146,096, the era's final day, which would otherwise count as year 400 instead of 399.
    int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Counting from March puts the leap day at the end of the year, so the month lengths repeat as
    // 153 days per five months and need no table.
    int64_t shifted_month = (5 * day_of_year + 2) / 153; // March is 0
    auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    // January and February close the shifted year, so they belong to the next calendar year: 369 +
    // 1600 + 1 is 1970.
    int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

    std::string date = four_digits(year) + two_digits(month) + two_digits(day);
    auto hour = static_cast<unsigned>(second_of_day / 3600);
    auto minute = static_cast<unsigned>(second_of_day / 60 % 60);
    auto second = static_cast<unsigned>(second_of_day % 60);
    // The timestamp begins with the same date string that goes into the scope, so the two cannot
    // name different days.
    return { date + "T" + two_digits(hour) + two_digits(minute) + two_digits(second) + "Z", date };
}

// The URL holds its query form-encoded (the query rows are written with
// "+" for a space); the server decodes it before it canonicalises, so the
// piece is decoded once here and encoded anew, never escaped a second time.
static std::string form_decoded(std::string_view piece)
{
    std::string spaced(piece);
    // Plus signs are replaced before decoding. Done afterwards, a %2B would turn into a space as
    // well: "a+b%2Bc" has to give "a b+c".
    for (char& c : spaced)
        if (c == '+')
            c = ' ';
    return url::percent_decode(spaced);
}

// Decodes each pair, encodes it anew, sorts the pairs and joins them. An empty query gives an
// empty string.
std::string canonical_query(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        std::string_view piece = query.substr(start, end - start);
        start = end + 1;
        // Skips what doubled or trailing ampersands leave behind.
        if (piece.empty())
            continue;
        // Only the first equals sign separates, so "a=b=c" gives a=b%3Dc. A piece without one is a
        // name with an empty value, and "flag" is written as flag=.
        size_t equals = piece.find('=');
        std::string_view name = piece.substr(0, equals);
        std::string_view value = equals == std::string_view::npos ? std::string_view {} : piece.substr(equals + 1);
        pairs.emplace_back(uri_encode(form_decoded(name)), uri_encode(form_decoded(value)));
    }
    // Sorted after encoding, by name and then by value, with duplicates kept: b=2&a=2&a=1 becomes
    // a=1&a=2&b=2.
    std::sort(pairs.begin(), pairs.end());
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty())
            out += '&';
        out += name + "=" + value;
    }
    return out;
}

static std::string trimmed(std::string_view text)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// The headers that are signed, already in byte order of their names.
static HeaderPairs headers_to_sign(const SigningInput& input, std::string_view session_token,
    std::string_view timestamp)
{
    HeaderPairs headers;
    // Nothing sorts this list later, so a further header has to be inserted at its alphabetical
    // place.
    if (input.content_type)
        headers.emplace_back("content-type", trimmed(*input.content_type));
    headers.emplace_back("host", input.host);
    headers.emplace_back("x-amz-date", std::string(timestamp));
    // signing_headers makes the same test before it sends the token, so the header is either both
    // signed and sent or neither.
    if (!session_token.empty())
        headers.emplace_back("x-amz-security-token", std::string(session_token));
    return headers;
}

// Joins the names with semicolons; without content type and token the result is host;x-amz-date.
static std::string signed_header_names(const HeaderPairs& headers)
{
    std::string names;
    for (const auto& [name, value] : headers)
        names += (names.empty() ? "" : ";") + name;
    return names;
}

std::string canonical_request(const SigningInput& input, std::string_view session_token, std::string_view timestamp)
{
    HeaderPairs headers = headers_to_sign(input, session_token, timestamp);
    std::string canonical_headers;
    // Each header line ends in its own newline, so the one appended after the block leaves the
    // empty line the format wants before the names.
    for (const auto& [name, value] : headers)
        canonical_headers += name + ":" + value + "\n";
    // The path goes in exactly as the URL holds it.
    return input.method + "\n" + input.path + "\n" + canonical_query(input.query) + "\n" + canonical_headers + "\n"
        + signed_header_names(headers) + "\n" + input.payload_hash;
}

// Each step keys the next, which ties the result to one date, region and service. The order is
// fixed, and date must be the eight digits used in the scope.
static std::string signing_key(const model::SigV4Auth& credentials, std::string_view date)
{
    std::string key = hmac("AWS4" + credentials.secret_key, date);
    key = hmac(key, credentials.region);
    key = hmac(key, credentials.service);
    return hmac(key, SCOPE_TERMINATOR);
}

HeaderPairs signing_headers(const model::SigV4Auth& credentials, const SigningInput& input)
{
    AmzDates dates = amz_dates(input.signing_time);
    std::string scope = dates.date + "/" + credentials.region + "/" + credentials.service + "/"
        + std::string(SCOPE_TERMINATOR);
    std::string request = canonical_request(input, credentials.session_token, dates.timestamp);
    std::string string_to_sign = std::string(ALGORITHM) + "\n" + dates.timestamp + "\n" + scope + "\n"
        + payload_hash(request);
    std::string signature = hex(hmac(signing_key(credentials, dates.date), string_to_sign));
    // Rebuilt from the same input as the canonical request, so the names listed match the headers
    // that were signed.
    std::string names = signed_header_names(headers_to_sign(input, credentials.session_token, dates.timestamp));

    HeaderPairs headers;
    // host and content-type are signed but not returned, so the request must carry them with the
    // values given in the input.
    headers.emplace_back("x-amz-date", dates.timestamp);
    headers.emplace_back("Authorization", std::string(ALGORITHM) + " Credential=" + credentials.access_key + "/"
            + scope + ", SignedHeaders=" + names + ", Signature=" + signature);
    if (!credentials.session_token.empty())
        headers.emplace_back("x-amz-security-token", credentials.session_token);
    return headers;
}

}
