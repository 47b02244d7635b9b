#include "engine/http/http_client.h"

#include "engine/http/curl_error.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace quoll::engine {

using Clock = std::chrono::steady_clock;

// The encodings the client offers and decodes; they are what the snapshot
// of a sent request shows as "accept-encoding".
static constexpr const char* ACCEPT_ENCODING = "gzip, deflate, br";

// Only these are ever fetched; file://, ftp:// and the rest are refused even
// when a redirect names them.
static constexpr const char* ALLOWED_PROTOCOLS = "http,https";

class HttpClient {
public:
    HttpClient(const model::HttpRequestSpec& spec, tls::HttpTls tls, cookies::RecordingJar jar,
        std::shared_ptr<const RedirectGuard> guard)
        : follow_redirects(spec.follow_redirects)
        , max_redirects(spec.max_redirects)
        , timeout_ms(spec.timeout_ms)
        , tls(std::move(tls))
        , jar(std::move(jar))
        , guard(std::move(guard))
        , handle(curl_easy_init(), &curl_easy_cleanup)
    {
    }

    const bool follow_redirects;
    const uint32_t max_redirects; // the policy's limit
    const uint64_t timeout_ms;    // 0: none
    const tls::HttpTls tls;
    cookies::RecordingJar jar;
    const std::shared_ptr<const RedirectGuard> guard;
    // One handle for every hop of the execution, so a redirect to the same
    // origin reuses the connection; never shared between executions.
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle;
};

static void initialise_curl_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<ClientBundle, EngineError> build_client(const model::HttpRequestSpec& spec,
    std::shared_ptr<cookies::Jar> jar, std::shared_ptr<const RedirectGuard> guard)
{
    initialise_curl_once();
    ClientBundle bundle;
    bundle.hops = std::make_shared<HopRecorder>();
    bundle.refused_redirect = std::make_shared<RefusedRedirect>();
    bundle.set_cookies = std::make_shared<cookies::RecordingJar::Records>();
    auto tls = tls::apply({}, spec.tls);
    if (!tls)
        return std::unexpected(tls.error());
    bundle.client = std::make_shared<HttpClient>(spec, std::move(*tls),
        cookies::RecordingJar(std::move(jar), bundle.set_cookies), std::move(guard));
    if (!bundle.client->handle)
        return std::unexpected(EngineError::network_failure(
            client_error_of("builder error", "libcurl could not create a transfer handle", std::nullopt)));
    return bundle;
}

namespace {

// What one transfer collects through libcurl's callbacks.
struct Transfer {
    std::vector<HeaderLine> headers; // of the latest response head seen
    std::string body;
    Clock::time_point head_received {};
    const CancelToken* cancel = nullptr;
};

class HeaderList {
public:
    ~HeaderList() { curl_slist_free_all(m_list); }
    void add(const std::string& line) { m_list = curl_slist_append(m_list, line.c_str()); }
    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

}

static char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

static std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

static std::string_view trim_ows(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

static size_t on_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response head (an interim 1xx answer came before it).
        transfer.headers.clear();
    } else if (line == "\r\n" || line == "\n") {
        transfer.head_received = Clock::now();
    } else if ((line.front() == ' ' || line.front() == '\t') && !transfer.headers.empty()) {
        // RFC 9112 §5.2: an obsolete line folding continues the previous value.
        transfer.headers.back().value += " " + std::string(trim_ows(line));
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        transfer.headers.push_back(
            { lowered(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))) });
    }
    return size * count;
}

static size_t on_body(char* data, size_t size, size_t count, void* user)
{
    static_cast<Transfer*>(user)->body.append(data, size * count);
    return size * count;
}

static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto& transfer = *static_cast<Transfer*>(user);
    return transfer.cancel && transfer.cancel->is_fired() ? 1 : 0;
}

static CURLcode on_ssl_context(CURL*, void* ssl_context, void* user)
{
    const auto& settings = *static_cast<const tls::HttpTls*>(user);
    return tls::install(settings, static_cast<SSL_CTX*>(ssl_context)) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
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
    return std::any_of(headers.begin(), headers.end(), [&](const HeaderLine& h) { return lowered(h.name) == name; });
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

static std::expected<void, EngineError> set_headers(HeaderList& list, const OutgoingRequest& request,
    const std::optional<std::string>& cookie)
{
    for (const auto& header : request.headers) {
        if (!is_token(header.name))
            return std::unexpected(EngineError::network_failure(
                client_error_of("builder error", "invalid HTTP header name", request.url.href())));
        if (!is_field_value(header.value))
            return std::unexpected(EngineError::network_failure(
                client_error_of("builder error", "invalid HTTP header value", request.url.href())));
        // "Name;" is libcurl's way to send a header with an empty value.
        list.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    if (cookie)
        list.add("Cookie: " + *cookie);
    // libcurl's own additions that the request did not ask for.
    if (!has_header(request.headers, "expect"))
        list.add("Expect:");
    if (!has_header(request.headers, "accept"))
        list.add("Accept:");
    if (request.body && !has_header(request.headers, "content-type"))
        list.add("Content-Type:");
    return {};
}

static void set_method_and_body(CURL* handle, const OutgoingRequest& request)
{
    if (request.method == "HEAD" && !request.body) {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        return;
    }
    if (request.body) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    }
    if (request.method != "GET" || request.body)
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

static std::expected<HopResult, EngineError> perform_hop(HttpClient& client, const OutgoingRequest& request,
    const Deadline& deadline, const CancelToken* cancel)
{
    CURL* handle = client.handle.get();
    std::string url_text = request.url.href();
    long remaining_ms = 0;
    if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0)
            return std::unexpected(EngineError::network_failure(client_error_from_curl(
                { CURLE_OPERATION_TIMEDOUT, "the request's time-out elapsed between redirects", 0, 0, url_text })));
        remaining_ms = static_cast<long>(left);
    }

    std::optional<std::string> cookie;
    if (!has_header(request.headers, "cookie"))
        cookie = client.jar.cookies(request.url);
    HeaderList headers;
    auto headers_set = set_headers(headers, request, cookie);
    if (!headers_set)
        return std::unexpected(headers_set.error());

    HopResult hop;
    hop.transfer.cancel = cancel;
    char error_buffer[CURL_ERROR_SIZE] = {};

    // Reset keeps the connection pool; everything else is set anew per hop.
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_URL, url_text.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, ACCEPT_ENCODING);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &hop.transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop.transfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &hop.transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, cancel ? 0L : 1L);
    if (deadline)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, remaining_ms);
    // The TLS settings check the server against the system's roots, parsed
    // once per process, and this client's extra roots; a bundle loaded here
    // would be parsed anew for every request and never consulted.
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &client.tls);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, client.tls.accept_invalid_certs ? 0L : 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, client.tls.accept_invalid_certs ? 0L : 2L);
    set_method_and_body(handle, request);

    CURLcode code = curl_easy_perform(handle);
    if (code == CURLE_ABORTED_BY_CALLBACK && cancel && cancel->is_fired())
        return std::unexpected(EngineError::cancelled());
    if (code != CURLE_OK) {
        CurlFailure failure { code, error_buffer, 0, 0, url_text };
        curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &failure.os_errno);
        curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &failure.verify_result);
        return std::unexpected(EngineError::network_failure(client_error_from_curl(failure)));
    }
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

// Credentials meant for one origin never travel to another.
static bool is_credential_header(std::string_view lower_name)
{
    return lower_name == "authorization" || lower_name == "cookie" || lower_name == "proxy-authorization";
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
        std::string name = lowered(header.name);
        return (to_get && is_content_header(name)) || (cross_origin && is_credential_header(name));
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
