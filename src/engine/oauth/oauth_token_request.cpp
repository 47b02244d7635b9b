/*
 * Sends a single form-encoded POST to a token endpoint through libcurl and turns the answer into a
 * TokenResult or an error. The URL and its scheme are checked before a handle exists, and the
 * options are all set before the transfer starts. During the transfer a write callback gathers the
 * body, up to a fixed cap, into a struct that the sending function owns. A transfer that completes
 * is passed on whatever its HTTP status, and the reader then judges status, JSON and access token
 * in that order. Failures up to the end of the transfer become http errors; an unusable answer
 * becomes an endpoint error that quotes the body.
 */
#include "engine/oauth/oauth_token_request.h"

#include "engine/http/curl_error.h"
#include "engine/http/curl_options.h"
#include "engine/oauth/oauth_token_request_internal.h"
#include "url/url.h"
#include "util/utf8.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <utility>

namespace quoll::oauth {

// Only the two schemes of RFC 6749 §3.2 ("https" required, "http" for
// development servers); libcurl would otherwise also read file: and the like.
static constexpr const char* TOKEN_PROTOCOLS = "http,https";

// A token answer is a few kilobytes of JSON (RFC 6749 §5.1); a megabyte
// leaves room for bulky JWTs while keeping a runaway endpoint from filling
// memory.
static constexpr size_t MAX_TOKEN_RESPONSE_BYTES = 1 << 20;

// The registered reason phrases (RFC 9110 §15 and the RFCs the IANA HTTP
// Status Code Registry cites for the others).
static const char* reason_phrase(uint16_t status)
{
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // A code without an entry, such as 299 or 418, is reported as null, and status_line_text puts
    // its placeholder there.
    default: return nullptr;
    }
}

std::string status_line_text(uint16_t status)
{
    const char* phrase = reason_phrase(status);
    return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

// RFC 6749 §5.1: `expires_in` is a number of seconds. Only a whole,
// non-negative JSON number counts; "3600" or 3600.0 are not trusted to mean it.
static std::optional<uint64_t> lifetime_of(const nlohmann::json& value)
{
    // The parser stores a plain non-negative integer as unsigned, so 3600 is taken here.
    if (value.is_number_unsigned())
        return value.get<uint64_t>();
    // Signed storage is what a literal with a minus sign gets: -1 fails the test, while -0 passes
    // as 0.
    if (value.is_number_integer() && value.get<int64_t>() >= 0)
        return value.get<uint64_t>();
    // Strings, fractions, null and integers too large for 64 bits (parsed as floating point) end
    // here. The token is still accepted, only without a known lifetime.
    return std::nullopt;
}

// The status is judged before the body is parsed, so a refusal with an HTML page is reported with
// its status and not as bad JSON.
std::expected<TokenResult, OAuthError> read_token_response(uint16_t status, std::string_view body)
{
    // The converted text is used both for parsing and for the error messages, so a message quotes
    // what the parser saw.
    std::string text = utf8::to_valid(body);
    // RFC 6749 §5.2: a refusal comes as 400 (or 401) with an error object;
    // the body is shown whole, since it says why.
    if (status < 200 || status > 299)
        return std::unexpected(OAuthError::endpoint(status_line_text(status) + ": " + text));
    // With exceptions turned off by the last argument, a syntax error comes back as a discarded
    // value.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded())
        return std::unexpected(OAuthError::endpoint("invalid token response: " + text));
    // operator[] would insert a null for a missing key and throw on an array, so it is reached
    // only once the key is known to exist. A body of [] therefore ends as "no access_token". An
    // empty string still passes as a token.
    const nlohmann::json* access_token = json.is_object() && json.contains("access_token") ? &json["access_token"] : nullptr;
    if (!access_token || !access_token->is_string())
        return std::unexpected(OAuthError::endpoint("no access_token in response: " + text));

    TokenResult result;
    result.access_token = access_token->get<std::string>();
    // A refresh token that is null or not a string is treated as absent; it does not fail the
    // whole answer.
    if (auto it = json.find("refresh_token"); it != json.end() && it->is_string())
        result.refresh_token = it->get<std::string>();
    if (auto it = json.find("expires_in"); it != json.end())
        result.lifetime_seconds = lifetime_of(*it);
    auto type = json.find("token_type");
    // RFC 6750 is what a token without a stated type is used as.
    result.token_type = type != json.end() && type->is_string() ? type->get<std::string>() : "Bearer";
    return result;
}

namespace {

// Shared between post_token, which owns it, and on_body, which reaches it through
// CURLOPT_WRITEDATA.
struct Received {
    std::string body;
    // Tells a stop at the size cap apart from other failed transfers, since libcurl's result code
    // alone does not say why the callback refused the data.
    bool too_large = false;
};

// Lets a unique_ptr own the header list, which libcurl uses without copying or freeing it.
struct HeaderListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}

// libcurl may call this many times for one answer, with pieces that are not null-terminated.
// Returning anything but the full byte count aborts the transfer.
static size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& received = *static_cast<Received*>(user);
    size_t bytes = size * count;
    // Tested before appending, so the body never grows past the cap. With 1,048,000 bytes held,
    // 576 more reach exactly 1,048,576 and are kept, while 577 are refused.
    if (received.body.size() + bytes > MAX_TOKEN_RESPONSE_BYTES) {
        received.too_large = true;
        return 0; // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    received.body.append(data, bytes);
    return bytes;
}

std::expected<TokenResult, OAuthError> post_token(std::string_view url, const url::FormPairs& form,
    std::chrono::milliseconds timeout)
{
    std::string url_text(url);
    auto parsed = url::Url::parse(url_text);
    if (!parsed)
        return std::unexpected(OAuthError::http(engine::client_error_of("builder error", parsed.error().message(), std::nullopt)));
    // Rejected here, a wrong scheme gets its own message before libcurl is involved;
    // CURLOPT_PROTOCOLS_STR repeats the limit inside the transfer.
    if (parsed->scheme() != "http" && parsed->scheme() != "https")
        return std::unexpected(OAuthError::http(
            engine::client_error_of("builder error", "URL scheme is not allowed", std::nullopt)));

    // libcurl's global set-up has to come before the first handle is created.
    engine::initialise_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle)
        return std::unexpected(OAuthError::http(engine::client_error_of("builder error", "cannot create an HTTP client", std::nullopt)));

    // RFC 6749 §4.1.3, §4.4.2, §6: the parameters go in the body as
    // application/x-www-form-urlencoded; §5.1 answers in JSON.
    std::string body = url::serialize_form_urlencoded(form);
    curl_slist* raw_headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    raw_headers = curl_slist_append(raw_headers, "Accept: application/json");
    // libcurl's own additions that the token request does not ask for.
    raw_headers = curl_slist_append(raw_headers, "Expect:");
    std::unique_ptr<curl_slist, HeaderListFree> headers(raw_headers);

    // libcurl writes into this and the error buffer through raw pointers, so both must stay in
    // place throughout the transfer.
    Received received;
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::string href = parsed->href();
    CURL* curl = handle.get();
    engine::CurlOptions options(curl);
    options.set(CURLOPT_PROTOCOLS_STR, TOKEN_PROTOCOLS);
    options.set(CURLOPT_URL, href.c_str());
    options.set(CURLOPT_NOSIGNAL, 1L);
    options.set(CURLOPT_POST, 1L);
    options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // libcurl keeps this pointer and makes no copy, so the body must not be changed or destroyed
    // before the transfer ends. The explicit size above spares it from looking for a terminator.
    options.set(CURLOPT_POSTFIELDS, body.data());
    options.set(CURLOPT_HTTPHEADER, headers.get());
    options.set(CURLOPT_ERRORBUFFER, error_buffer);
    options.set(CURLOPT_WRITEFUNCTION, on_body);
    options.set(CURLOPT_WRITEDATA, &received);
    // Limits the whole transfer, connecting included, and not just the silence between bytes. A
    // value of zero would mean no limit to libcurl.
    options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Asked before performing, so a refused option ends the call with nothing sent.
    if (auto refused = options.refusal(href))
        return std::unexpected(OAuthError::http(std::move(*refused)));

    CURLcode code = curl_easy_perform(curl);
    // Must precede the general check: the cap also yields CURLE_WRITE_ERROR, which would otherwise
    // hide the real reason.
    if (received.too_large)
        return std::unexpected(OAuthError::http(engine::client_error_of("error decoding response body",
            "the answer exceeds " + std::to_string(MAX_TOKEN_RESPONSE_BYTES) + " bytes", href)));
    if (code != CURLE_OK) {
        engine::CurlFailure failure { code, error_buffer, 0, 0, href };
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &failure.os_errno);
        curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &failure.verify_result);
        return std::unexpected(OAuthError::http(engine::client_error_from_curl(failure)));
    }
    // libcurl stores the response code through a pointer to long, so a narrower variable would be
    // overwritten past its end. Redirects are not followed, so a 302 arrives here and becomes an
    // endpoint error.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return read_token_response(static_cast<uint16_t>(status), received.body);
}

}
