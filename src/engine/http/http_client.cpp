#include "engine/http/http_client.h"

#include "engine/http/curl_error.h"
#include "engine/http/curl_options.h"
#include "model/masking.h"
#include "util/ascii.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

namespace quoll::engine {

using Clock = std::chrono::steady_clock;

// Only these are ever fetched; file://, ftp:// and the rest are refused even
// when a redirect names them.
static constexpr const char* ALLOWED_PROTOCOLS = "http,https";

// libcurl refuses a single response header line longer than this (its
// CURL_MAX_HTTP_HEADER); it reports that only as running out of memory.
static constexpr size_t MAX_HEADER_LINE_KIB = 100;

class HttpClient {
public:
    // Fails with the errors of `tls::apply`, or Network when libcurl cannot
    // give the client a transfer handle.
    [[nodiscard]] static std::expected<std::shared_ptr<HttpClient>, EngineError> create(
        const model::HttpRequestSpec& spec, cookies::RecordingJar jar, std::shared_ptr<const RedirectGuard> guard);

    const bool follow_redirects;
    const uint32_t max_redirects; // the policy's limit
    const uint64_t timeout_ms;    // 0: none
    const tls::HttpTls tls;
    cookies::RecordingJar jar;
    const std::shared_ptr<const RedirectGuard> guard;
    // One handle for every hop of the execution, so a redirect to the same
    // origin reuses the connection; never shared between executions.
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle;

private:
    HttpClient(const model::HttpRequestSpec& spec, tls::HttpTls tls, cookies::RecordingJar jar,
        std::shared_ptr<const RedirectGuard> guard, CURL* handle)
        : follow_redirects(spec.follow_redirects)
        , max_redirects(spec.max_redirects)
        , timeout_ms(spec.timeout_ms)
        , tls(std::move(tls))
        , jar(std::move(jar))
        , guard(std::move(guard))
        , handle(handle, &curl_easy_cleanup)
    {
    }
};

std::expected<std::shared_ptr<HttpClient>, EngineError> HttpClient::create(const model::HttpRequestSpec& spec,
    cookies::RecordingJar jar, std::shared_ptr<const RedirectGuard> guard)
{
    initialise_curl_once();
    auto tls = tls::apply({}, spec.tls);
    if (!tls)
        return std::unexpected(tls.error());
    CURL* handle = curl_easy_init();
    if (!handle)
        return std::unexpected(EngineError::network_failure(
            client_error_of("builder error", "libcurl could not create a transfer handle", std::nullopt)));
    return std::shared_ptr<HttpClient>(new HttpClient(spec, std::move(*tls), std::move(jar), std::move(guard), handle));
}

std::expected<ClientBundle, EngineError> build_client(const model::HttpRequestSpec& spec,
    std::shared_ptr<cookies::Jar> jar, std::shared_ptr<const RedirectGuard> guard)
{
    ClientBundle bundle;
    bundle.hops = std::make_shared<HopRecorder>();
    bundle.refused_redirect = std::make_shared<RefusedRedirect>();
    bundle.set_cookies = std::make_shared<cookies::RecordingJar::Records>();
    auto client = HttpClient::create(spec, cookies::RecordingJar(std::move(jar), bundle.set_cookies), std::move(guard));
    if (!client)
        return std::unexpected(client.error());
    bundle.client = std::move(*client);
    return bundle;
}

namespace {

// Why a transfer's own callbacks stopped it.
enum class Stop {
    None,
    HeadAnswered, // the final head of a HEAD answer arrived: nothing more belongs to it
    BodyTooLarge, // the decoded body would pass MAX_BODY_BYTES
    OutOfMemory,  // an allocation failed while taking in the response
};

// What one transfer collects through libcurl's callbacks.
struct Transfer {
    std::vector<HeaderLine> headers; // of the latest response head seen
    // The latest head has ended: lines after it, until another status line,
    // are a chunked body's trailer (RFC 9112 §7.1.2), never headers.
    bool head_complete = false;
    uint16_t head_status = 0; // of the latest status line
    std::string body;
    Clock::time_point head_received {};
    const CancelToken* cancel = nullptr;
    // A HEAD sent with a body goes out as a custom method, whose answer
    // libcurl would read a body for; the callbacks end it after the head.
    bool ends_at_head = false;
    Stop stop = Stop::None;
};

class HeaderList {
public:
    ~HeaderList() { curl_slist_free_all(m_list); }
    // False when libcurl could not allocate the list's entry.
    [[nodiscard]] bool add(const std::string& line)
    {
        curl_slist* grown = curl_slist_append(m_list, line.c_str());
        if (!grown)
            return false;
        m_list = grown;
        return true;
    }
    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

}

static std::string_view trim_ows(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// The code of a status line ("HTTP/1.1 204 No Content"), 0 when it has none.
static uint16_t status_of(std::string_view line)
{
    size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return 0;
    uint16_t code = 0;
    for (char digit : line.substr(space + 1, 3)) {
        if (digit < '0' || digit > '9')
            return 0;
        code = static_cast<uint16_t>(code * 10 + (digit - '0'));
    }
    return code;
}

// Lines of the final head only: an interim (1xx) head is replaced by the
// next, and a trailer after the body adds nothing. libcurl stops the
// transfer when the count returned differs from the size it gave.
static size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    try {
        if (line.starts_with("HTTP/")) {
            transfer.headers.clear();
            transfer.head_complete = false;
            transfer.head_status = status_of(line);
        } else if (transfer.head_complete) {
            // A trailer field, or the blank line that ends the trailer.
        } else if (line == "\r\n" || line == "\n") {
            transfer.head_complete = true;
            transfer.head_received = Clock::now();
            // RFC 9110 §15.2: an interim answer is followed by the final one.
            if (transfer.ends_at_head && transfer.head_status >= 200) {
                transfer.stop = Stop::HeadAnswered;
                return 0;
            }
        } else if ((line.front() == ' ' || line.front() == '\t') && !transfer.headers.empty()) {
            // RFC 9112 §5.2: an obsolete line folding continues the previous value.
            transfer.headers.back().value += " " + std::string(trim_ows(line));
        } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
            transfer.headers.push_back(
                { ascii::lowered(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))) });
        }
    } catch (const std::bad_alloc&) {
        transfer.stop = Stop::OutOfMemory;
        return 0;
    }
    return size * count;
}

// The body grows to MAX_BODY_BYTES at most, its buffer included: growth by
// doubling alone could reserve nearly twice the cap.
static size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::string& body = transfer.body;
    size_t length = size * count;
    if (length > MAX_BODY_BYTES - body.size()) {
        transfer.stop = Stop::BodyTooLarge;
        return 0;
    }
    try {
        if (body.size() + length > body.capacity())
            body.reserve(std::min(std::max(body.capacity() * 2, body.size() + length), MAX_BODY_BYTES));
        body.append(data, length);
    } catch (const std::bad_alloc&) {
        transfer.stop = Stop::OutOfMemory;
        return 0;
    }
    return length;
}

static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto& transfer = *static_cast<Transfer*>(user);
    return transfer.cancel && transfer.cancel->is_fired() ? 1 : 0;
}

static CURLcode on_ssl_context(CURL*, void* ssl_context, void* user)
{
    const auto& settings = *static_cast<const tls::HttpTls*>(user);
    // Nothing may unwind through libcurl's C frames.
    try {
        return tls::install(settings, static_cast<SSL_CTX*>(ssl_context)) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
    } catch (const std::bad_alloc&) {
        return CURLE_OUT_OF_MEMORY;
    }
}

// RFC 9110 §5.1: a field name is a token.
static bool is_token(std::string_view text)
{
    static constexpr std::string_view SPECIALS = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || SPECIALS.find(c) != std::string_view::npos;
    });
}

// RFC 9110 §5.5: CR, LF and NUL never appear in a field value; letting
// them through would let a value smuggle in header lines of its own.
static bool is_field_value(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

static bool has_header(const std::vector<HeaderLine>& headers, std::string_view name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const HeaderLine& h) { return ascii::lowered(h.name) == name; });
}

static std::string version_text(long version)
{
    switch (version) {
    case CURL_HTTP_VERSION_1_0:
        return "HTTP/1.0";
    case CURL_HTTP_VERSION_2_0:
        return "HTTP/2.0";
    case CURL_HTTP_VERSION_3:
        return "HTTP/3.0";
    default:
        return "HTTP/1.1";
    }
}

static timing::TransferFigures figures_of(CURL* handle)
{
    curl_off_t lookup = 0, connect = 0, app_connect = 0;
    long connections = 0;
    curl_easy_getinfo(handle, CURLINFO_NAMELOOKUP_TIME_T, &lookup);
    curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connect);
    curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &app_connect);
    curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connections);
    return { std::chrono::microseconds(lookup), std::chrono::microseconds(connect),
        std::chrono::microseconds(app_connect), static_cast<uint32_t>(std::max(connections, 0L)) };
}

// The deadline left for the next hop; nothing when the request has no time-out.
using Deadline = std::optional<Clock::time_point>;

struct HopResult {
    uint16_t status = 0;
    std::string http_version;
    Transfer transfer;
};

static EngineError builder_error(std::string cause, const OutgoingRequest& request)
{
    return EngineError::network_failure(client_error_of("builder error", std::move(cause), request.url.href()));
}

// The time left before the deadline, in whole milliseconds; nothing when the
// request has no time-out. A deadline already passed (between redirects) is
// the request's time-out.
static std::expected<std::optional<long>, EngineError> time_left(const Deadline& deadline, const std::string& url_text)
{
    if (!deadline)
        return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0)
        return std::unexpected(EngineError::network_failure(client_error_from_curl(
            { CURLE_OPERATION_TIMEDOUT, "the request's time-out elapsed between redirects", 0, 0, url_text })));
    return static_cast<long>(left);
}

// The request's own lines, then the jar's cookies unless the request names a
// Cookie header itself, then the blanks that keep out libcurl's own additions.
static std::expected<void, EngineError> set_headers(HeaderList& list, const OutgoingRequest& request,
    const std::optional<std::string>& cookie)
{
    std::vector<std::string> lines;
    for (const auto& header : request.headers) {
        if (!is_token(header.name))
            return std::unexpected(builder_error("invalid HTTP header name", request));
        if (!is_field_value(header.value))
            return std::unexpected(builder_error("invalid HTTP header value", request));
        // "Name;" is libcurl's way to send a header with an empty value.
        lines.push_back(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    if (cookie)
        lines.push_back("Cookie: " + *cookie);
    if (!has_header(request.headers, "expect"))
        lines.push_back("Expect:");
    if (!has_header(request.headers, "accept"))
        lines.push_back("Accept:");
    if (request.body && !has_header(request.headers, "content-type"))
        lines.push_back("Content-Type:");
    for (const auto& line : lines)
        if (!list.add(line))
            return std::unexpected(builder_error("libcurl could not allocate the header list", request));
    return {};
}

static void set_method_and_body(CurlOptions& options, const OutgoingRequest& request)
{
    // RFC 9110 §9.3.2: the answer to HEAD has no content, whatever its
    // Content-Length announces. libcurl knows that only of a HEAD without a
    // body; one with a body (every signed HEAD has one, if empty) goes out as
    // a custom method whose transfer the header callback ends.
    if (request.method == "HEAD" && !request.body) {
        options.set(CURLOPT_NOBODY, 1L);
        return;
    }
    if (request.body) {
        options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        options.set(CURLOPT_POSTFIELDS, request.body->data());
    }
    if (request.method != "GET" || request.body)
        options.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

// Every option of one hop. The reset before keeps the connection pool and
// clears what the previous hop set.
static std::expected<void, EngineError> configure_transfer(HttpClient& client, const OutgoingRequest& request,
    const std::string& url_text, const HeaderList& headers, Transfer& transfer, char* error_buffer,
    std::optional<long> timeout_ms)
{
    CURL* handle = client.handle.get();
    curl_easy_reset(handle);
    CurlOptions options(handle);
    options.set(CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    options.set(CURLOPT_REDIR_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    options.set(CURLOPT_URL, url_text.c_str());
    options.set(CURLOPT_FOLLOWLOCATION, 0L);
    options.set(CURLOPT_PATH_AS_IS, 1L);
    options.set(CURLOPT_NOSIGNAL, 1L);
    options.set(CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());
    options.set(CURLOPT_ACCEPT_ENCODING, std::string(ACCEPT_ENCODING).c_str());
    options.set(CURLOPT_HTTPHEADER, headers.get());
    options.set(CURLOPT_ERRORBUFFER, error_buffer);
    options.set(CURLOPT_HEADERFUNCTION, on_header);
    options.set(CURLOPT_HEADERDATA, &transfer);
    options.set(CURLOPT_WRITEFUNCTION, on_body);
    options.set(CURLOPT_WRITEDATA, &transfer);
    options.set(CURLOPT_XFERINFOFUNCTION, on_progress);
    options.set(CURLOPT_XFERINFODATA, &transfer);
    options.set(CURLOPT_NOPROGRESS, transfer.cancel ? 0L : 1L);
    if (timeout_ms)
        options.set(CURLOPT_TIMEOUT_MS, *timeout_ms);
    // The TLS settings check the server against the system's roots, parsed
    // once per process, and this client's extra roots; a bundle loaded here
    // would be parsed anew for every request and never consulted.
    options.set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    options.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    options.set(CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    options.set(CURLOPT_SSL_CTX_DATA, &client.tls);
    options.set(CURLOPT_SSL_VERIFYPEER, client.tls.accept_invalid_certs ? 0L : 1L);
    options.set(CURLOPT_SSL_VERIFYHOST, client.tls.accept_invalid_certs ? 0L : 2L);
    set_method_and_body(options, request);
    if (auto refused = options.refusal(url_text))
        return std::unexpected(EngineError::network_failure(std::move(*refused)));
    return {};
}

// A transfer that did not complete, in words a user can act on. Our own
// callbacks' reasons come first: libcurl reports them only as a write error.
static EngineError transfer_failure(CURLcode code, const Transfer& transfer, CURL* handle, std::string detail,
    const std::string& url_text)
{
    if (code == CURLE_ABORTED_BY_CALLBACK && transfer.cancel && transfer.cancel->is_fired())
        return EngineError::cancelled();
    if (transfer.stop == Stop::BodyTooLarge)
        return EngineError::network_failure(client_error_of("response body too large",
            "the decoded body grew past " + std::to_string(MAX_BODY_BYTES >> 20)
                + " MiB, the most one response may hold",
            url_text));
    // libcurl gives up on a header line past its limit as if memory had run
    // out; while the head is still arriving, that is what happened.
    if (code == CURLE_OUT_OF_MEMORY && !transfer.head_complete)
        return EngineError::network_failure(client_error_of("response header too large",
            "a header line of the response is longer than " + std::to_string(MAX_HEADER_LINE_KIB)
                + " KiB, the most one line may hold",
            url_text));
    if (code == CURLE_OUT_OF_MEMORY || transfer.stop == Stop::OutOfMemory)
        return EngineError::network_failure(client_error_of("out of memory",
            "there was not enough memory left to take in the response", url_text));
    CurlFailure failure { code, std::move(detail), 0, 0, url_text };
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &failure.os_errno);
    curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &failure.verify_result);
    return EngineError::network_failure(client_error_from_curl(failure));
}

// One request and its response, without following a redirect.
static std::expected<HopResult, EngineError> perform_hop(HttpClient& client, const OutgoingRequest& request,
    const Deadline& deadline, const CancelToken* cancel)
{
    std::string url_text = request.url.href();
    auto timeout_ms = time_left(deadline, url_text);
    if (!timeout_ms)
        return std::unexpected(timeout_ms.error());

    std::optional<std::string> cookie;
    if (!has_header(request.headers, "cookie"))
        cookie = client.jar.cookies(request.url);
    HeaderList headers;
    auto headers_set = set_headers(headers, request, cookie);
    if (!headers_set)
        return std::unexpected(headers_set.error());

    HopResult hop;
    hop.transfer.cancel = cancel;
    hop.transfer.ends_at_head = request.method == "HEAD" && request.body;
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto configured = configure_transfer(client, request, url_text, headers, hop.transfer, error_buffer, *timeout_ms);
    if (!configured)
        return std::unexpected(configured.error());

    CURL* handle = client.handle.get();
    CURLcode code = curl_easy_perform(handle);
    if (code == CURLE_WRITE_ERROR && hop.transfer.stop == Stop::HeadAnswered)
        code = CURLE_OK;
    if (code != CURLE_OK)
        return std::unexpected(transfer_failure(code, hop.transfer, handle, error_buffer, url_text));
    long status = 0;
    long version = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
    hop.status = static_cast<uint16_t>(status);
    hop.http_version = version_text(version);
    return hop;
}

// RFC 9110 §15.4: the statuses whose Location the client follows.
static bool is_redirect(uint16_t status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

static std::optional<std::string> first_header(const std::vector<HeaderLine>& headers, std::string_view name)
{
    for (const auto& header : headers)
        if (header.name == name)
            return header.value;
    return std::nullopt;
}

static std::vector<std::string> values_of(const std::vector<HeaderLine>& headers, std::string_view name)
{
    std::vector<std::string> values;
    for (const auto& header : headers)
        if (header.name == name)
            values.push_back(header.value);
    return values;
}

static bool is_content_header(std::string_view lower_name)
{
    return lower_name == "content-type" || lower_name == "content-length" || lower_name == "content-encoding"
        || lower_name == "content-language" || lower_name == "content-location" || lower_name == "transfer-encoding";
}

// Credentials meant for one origin never travel to another: every header
// whose name marks a credential (Authorization, Cookie, API keys, tokens),
// and every line marked as carrying one.
static bool carries_credential(const HeaderLine& header, std::string_view lower_name)
{
    return header.carries == Carries::Credential || model::is_sensitive_header(lower_name);
}

static OutgoingRequest redirected(OutgoingRequest request, uint16_t status, url::Url target)
{
    // RFC 9110 §15.4.2-4: 303 always, and 301/302 after a POST, become a GET
    // without the content; 307 and 308 repeat the request as it was.
    bool to_get = (status == 303 && request.method != "HEAD")
        || ((status == 301 || status == 302) && request.method == "POST");
    bool cross_origin = target.origin() != request.url.origin();
    if (to_get) {
        request.method = "GET";
        request.body.reset();
    }
    std::erase_if(request.headers, [&](const HeaderLine& header) {
        std::string name = ascii::lowered(header.name);
        return (to_get && is_content_header(name)) || (cross_origin && carries_credential(header, name));
    });
    request.url = std::move(target);
    return request;
}

static EngineError redirect_stopped(ClientBundle& bundle, uint32_t max_redirects)
{
    std::optional<std::string> refused;
    {
        std::lock_guard lock(bundle.refused_redirect->mutex);
        refused = std::exchange(bundle.refused_redirect->url, std::nullopt);
    }
    if (refused)
        return EngineError::redirect_refused(std::move(*refused));
    return EngineError::redirect_limit(format_chain(take_hops(*bundle.hops)), max_redirects == 1 ? "" : "s",
        max_redirects);
}

static Response final_response(HopResult hop, const OutgoingRequest& request)
{
    Response response;
    response.status = hop.status;
    response.http_version = std::move(hop.http_version);
    response.url = request.url.href();
    response.headers = std::move(hop.transfer.headers);
    response.body = std::move(hop.transfer.body);
    response.head_received = hop.transfer.head_received;
    response.body_received = Clock::now();
    return response;
}

std::expected<Response, EngineError> send(OutgoingRequest request, ClientBundle& bundle, uint32_t max_redirects,
    const CancelToken* cancel)
{
    HttpClient& client = *bundle.client;
    Deadline deadline;
    if (client.timeout_ms > 0)
        deadline = Clock::now() + std::chrono::milliseconds(client.timeout_ms);
    RedirectPolicy policy(client.max_redirects, client.guard, bundle.hops, bundle.refused_redirect);
    std::vector<std::string> visited { request.url.href() };

    for (;;) {
        auto hop = perform_hop(client, request, deadline, cancel);
        if (!hop)
            return std::unexpected(hop.error());
        bundle.phases.add_transfer(figures_of(client.handle.get()));
        auto set_cookie_values = values_of(hop->transfer.headers, "set-cookie");
        if (!set_cookie_values.empty())
            client.jar.set_cookies(set_cookie_values, request.url);

        if (!client.follow_redirects || !is_redirect(hop->status))
            return final_response(std::move(*hop), request);
        auto location = first_header(hop->transfer.headers, "location");
        if (!location)
            return final_response(std::move(*hop), request);
        // RFC 9110 §10.2.2: a relative Location resolves against the URL that answered.
        auto target = url::Url::parse(*location, &request.url);
        if (!target)
            return final_response(std::move(*hop), request);
        if (target->scheme() != "http" && target->scheme() != "https")
            return std::unexpected(EngineError::network_failure(client_error_of("error following redirect",
                "a redirect to a URL whose scheme is not http or https is never followed", request.url.href())));
        std::string target_text = target->href();
        if (!policy.follow(hop->status, target_text, visited))
            return std::unexpected(redirect_stopped(bundle, max_redirects));
        visited.push_back(target_text);
        request = redirected(std::move(request), hop->status, std::move(*target));
    }
}

}
