#include "live/sse.h"

#include "engine/auth/auth_header.h"
#include "engine/http/curl_error.h"
#include "engine/http/curl_options.h"
#include "engine/http/http_client.h"
#include "engine/send_services.h"
#include "engine/tls/tls_config.h"
#include "live/ca_file.h"
#include "live/field_syntax_internal.h"
#include "util/runtime.h"
#include "util/session_table.h"
#include "live/sse_parser.h"
#include "url/form_urlencoded.h"
#include "url/url.h"
#include "util/utf8.h"
#include "vars/substitute.h"
#include "util/ascii.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace quoll::sse {

using live::EventKind;

static constexpr std::string_view TLS_PREFIX = "TLS configuration error: ";

std::string SseError::message() const
{
    switch (code) {
    case Code::RequestFailed:
        return "request error: " + text;
    case Code::TlsSettings: {
        // The engine's own TLS refusals already say what they are.
        std::string inner = tls.message();
        return inner.starts_with(TLS_PREFIX) ? inner : std::string(TLS_PREFIX) + inner;
    }
    case Code::InvalidUrl:
        return "invalid URL: " + text;
    case Code::BadStatus:
        return "server returned HTTP " + std::to_string(status);
    case Code::EventTooLarge:
        return "the stream sent more than " + std::to_string(MAX_INCOMPLETE_EVENT_BYTES / (1024 * 1024))
            + " MiB without completing an event";
    }
    std::unreachable();
}

static SseError request_failed(net_error::ClientError error)
{
    return { .code = SseError::Code::RequestFailed, .text = net_error::describe(error) };
}

std::expected<std::string, std::string> url_with_query(std::string_view url_text, const model::KeyValues& query)
{
    auto url = url::Url::parse(url_text);
    if (!url)
        return std::unexpected(url.error().message());
    url::FormPairs pairs;
    for (const auto& row : query)
        if (row.enabled && !row.key.empty())
            pairs.emplace_back(row.key, row.value);
    if (!pairs.empty()) {
        std::string joined = url->query().value_or("");
        if (!joined.empty())
            joined += '&';
        joined += url::serialize_form_urlencoded(pairs);
        // set_search drops exactly one leading "?", so a query that itself
        // begins with one keeps it.
        url->set_search("?" + joined);
    }
    return url->href();
}

namespace {

// What the table holds of a stream: nothing but its place; closing the id
// cancels the stream through its ticket.
struct OpenStream { };

}

static session_table::SessionTable<OpenStream>& streams()
{
    static session_table::SessionTable<OpenStream> table;
    return table;
}

// How long the opening steps may take: the TCP connection with its TLS
// handshake, then the response head. An event stream answers at once and
// sends its events later; a server silent for this long is not serving one.
static constexpr auto CONNECT_LIMIT = std::chrono::seconds(30);
static constexpr auto HEAD_LIMIT = std::chrono::seconds(60);

// How long one wait on the network may last when nothing happens; a
// cancellation ends the wait at once, so this only bounds how often an idle
// stream wakes up.
static constexpr int IDLE_WAIT_MS = 1000;

namespace {

// What the reader does with the body once the stream is open.
struct Reader {
    std::string id;
    EventSender events;
    utf8::StreamDecoder decoder;
    ReceiveBuffer buffer;
    std::string text; // one chunk's decoded text, reused
    bool too_large = false;

    // False once the incomplete event outgrows its cap.
    bool take(std::string_view chunk)
    {
        text.clear();
        decoder.decode(chunk, text);
        buffer.append(text);
        drain_events(buffer, events, id);
        too_large = buffer.pending().size() > MAX_INCOMPLETE_EVENT_BYTES;
        return !too_large;
    }
};

// One GET on libcurl's multi interface, so that a wait for the network can
// be woken by a cancellation. It is driven first by `connect` until the final
// response head is in, then by the reader until the body ends.
class Transfer {
public:
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer()
    {
        if (m_multi && m_easy)
            curl_multi_remove_handle(m_multi, m_easy);
        if (m_multi)
            curl_multi_cleanup(m_multi);
        if (m_easy)
            curl_easy_cleanup(m_easy);
        curl_slist_free_all(m_headers);
    }

    [[nodiscard]] static std::expected<std::unique_ptr<Transfer>, SseError> create(std::string url, tls::HttpTls tls,
        const std::vector<std::string>& header_lines);

    // Ends a wait for the network at once: any thread.
    void wake() { curl_multi_wakeup(m_multi); }

    // One round: lets libcurl work, then waits for the network (or a wake-up).
    void step()
    {
        int running = 0;
        CURLMcode code = curl_multi_perform(m_multi, &running);
        if (code != CURLM_OK) {
            finish(CURLE_RECV_ERROR, curl_multi_strerror(code));
            return;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &queued))
            if (message->msg == CURLMSG_DONE)
                finish(message->data.result, {});
        // Until a reader takes over, the wait is for the head alone: once it
        // is in, "open" must not wait for the body's next bytes.
        if (m_done || (m_head_complete && !m_reader))
            return;
        curl_multi_poll(m_multi, nullptr, 0, IDLE_WAIT_MS, nullptr);
    }

    bool head_complete() const { return m_head_complete; }
    bool done() const { return m_done; }
    CURLcode result() const { return m_result; }
    uint16_t status() const { return m_status; }
    CURLM* multi() const { return m_multi; }

    net_error::ClientError failure() const
    {
        engine::CurlFailure failure { m_result, m_detail, 0, 0, m_url };
        curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &failure.os_errno);
        curl_easy_getinfo(m_easy, CURLINFO_SSL_VERIFYRESULT, &failure.verify_result);
        return engine::client_error_from_curl(failure);
    }

    // Hands the body to `reader`, starting with what arrived with the head.
    bool start_reading(Reader& reader)
    {
        m_reader = &reader;
        std::string early = std::move(m_early_body);
        return early.empty() || reader.take(early);
    }

private:
    Transfer() = default;

    void finish(CURLcode result, std::string detail)
    {
        m_done = true;
        m_result = result;
        if (!detail.empty())
            m_detail = std::move(detail);
        else
            m_detail = m_error_buffer;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* user);
    static size_t on_body(char* data, size_t size, size_t count, void* user);
    static CURLcode on_ssl_context(CURL*, void* ssl_context, void* user);

    std::string m_url;
    tls::HttpTls m_tls; // read by every TLS handshake of the transfer
    CURL* m_easy = nullptr;
    CURLM* m_multi = nullptr;
    curl_slist* m_headers = nullptr;
    char m_error_buffer[CURL_ERROR_SIZE] = {};

    bool m_location_seen = false; // in the head being received
    bool m_head_complete = false;
    uint16_t m_status = 0;
    std::string m_early_body; // what came with the head, before a reader took over
    Reader* m_reader = nullptr;

    bool m_done = false;
    CURLcode m_result = CURLE_OK;
    std::string m_detail;
};

}

// Finds the end of the final response head: interim answers (1xx) and
// redirects that libcurl goes on to follow have heads of their own.
size_t Transfer::on_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.m_location_seen = false;
        return line.size();
    }
    if (ascii::starts_with_ignoring_case(line, "location:")) {
        std::string_view value = line.substr(9);
        transfer.m_location_seen = value.find_first_not_of(" \t\r\n") != std::string_view::npos;
        return line.size();
    }
    if (line != "\r\n" && line != "\n")
        return line.size();
    long status = 0;
    curl_easy_getinfo(transfer.m_easy, CURLINFO_RESPONSE_CODE, &status);
    bool interim = status >= 100 && status < 200;
    // libcurl follows every 3xx that names a Location (and fails once past
    // the limit), so such a head is never the final one.
    bool followed = status >= 300 && status < 400 && transfer.m_location_seen;
    if (!interim && !followed) {
        transfer.m_status = static_cast<uint16_t>(status);
        transfer.m_head_complete = true;
    }
    return line.size();
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view chunk(data, size * count);
    // The bodies of interim answers and followed redirects are not the stream.
    if (!transfer.m_head_complete)
        return chunk.size();
    if (!transfer.m_reader) {
        transfer.m_early_body.append(chunk);
        return chunk.size();
    }
    // Anything but the full size makes libcurl stop the transfer.
    return transfer.m_reader->take(chunk) ? chunk.size() : 0;
}

CURLcode Transfer::on_ssl_context(CURL*, void* ssl_context, void* user)
{
    const auto& settings = *static_cast<const tls::HttpTls*>(user);
    return tls::install(settings, static_cast<SSL_CTX*>(ssl_context)) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

// Only these are ever fetched, redirect targets included.
static constexpr const char* ALLOWED_PROTOCOLS = "http,https";

std::expected<std::unique_ptr<Transfer>, SseError> Transfer::create(std::string url, tls::HttpTls tls,
    const std::vector<std::string>& header_lines)
{
    engine::initialise_curl_once();
    std::unique_ptr<Transfer> transfer(new Transfer());
    transfer->m_url = std::move(url);
    transfer->m_tls = std::move(tls);
    transfer->m_easy = curl_easy_init();
    transfer->m_multi = curl_multi_init();
    if (!transfer->m_easy || !transfer->m_multi)
        return std::unexpected(request_failed(engine::client_error_of("builder error",
            "libcurl could not create a transfer", transfer->m_url)));
    for (const auto& line : header_lines)
        transfer->m_headers = curl_slist_append(transfer->m_headers, line.c_str());

    CURL* handle = transfer->m_easy;
    engine::CurlOptions options(handle);
    options.set(CURLOPT_URL, transfer->m_url.c_str());
    options.set(CURLOPT_HTTPGET, 1L);
    options.set(CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    options.set(CURLOPT_REDIR_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    options.set(CURLOPT_FOLLOWLOCATION, 1L);
    options.set(CURLOPT_MAXREDIRS, static_cast<long>(model::DEFAULT_MAX_REDIRECTS));
    options.set(CURLOPT_NOSIGNAL, 1L);
    options.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(CONNECT_LIMIT).count()));
    options.set(CURLOPT_USERAGENT, std::string(engine::USER_AGENT).c_str());
    options.set(CURLOPT_HTTPHEADER, transfer->m_headers);
    options.set(CURLOPT_ERRORBUFFER, transfer->m_error_buffer);
    options.set(CURLOPT_HEADERFUNCTION, on_header);
    options.set(CURLOPT_HEADERDATA, transfer.get());
    options.set(CURLOPT_WRITEFUNCTION, on_body);
    options.set(CURLOPT_WRITEDATA, transfer.get());
    // The server is checked against the system's roots, parsed once per
    // process, and the settings' extra roots; a bundle loaded here would
    // never be consulted.
    options.set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    options.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    options.set(CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    options.set(CURLOPT_SSL_CTX_DATA, &transfer->m_tls);
    options.set(CURLOPT_SSL_VERIFYPEER, transfer->m_tls.accept_invalid_certs ? 0L : 1L);
    options.set(CURLOPT_SSL_VERIFYHOST, transfer->m_tls.accept_invalid_certs ? 0L : 2L);
    // A refused option, the protocol allow-list above all, must not pass unseen.
    if (auto refused = options.refusal(transfer->m_url))
        return std::unexpected(request_failed(std::move(*refused)));
    if (curl_multi_add_handle(transfer->m_multi, handle) != CURLM_OK)
        return std::unexpected(request_failed(engine::client_error_of("builder error",
            "libcurl could not start the transfer", transfer->m_url)));
    return transfer;
}

// "Name: value" lines in order, each beside any earlier one of the same
// name: the fixed Accept first, then the request's own, then its
// authentication's.
static std::expected<std::vector<std::string>, SseError> header_lines(const model::HttpRequestSpec& spec,
    const std::string& url)
{
    std::vector<std::pair<std::string, std::string>> headers { { "Accept", "text/event-stream" } };
    for (const auto& row : spec.headers)
        if (row.enabled && !row.key.empty())
            headers.emplace_back(row.key, row.value);
    if (auto pair = auth::header(spec.auth))
        headers.push_back(std::move(*pair));

    std::vector<std::string> lines;
    for (const auto& [name, value] : headers) {
        if (!live::is_field_name(name))
            return std::unexpected(
                request_failed(engine::client_error_of("builder error", "invalid HTTP header name", url)));
        if (!live::is_field_value(value))
            return std::unexpected(
                request_failed(engine::client_error_of("builder error", "invalid HTTP header value", url)));
        // "Name;" is libcurl's way to send a header with an empty value.
        lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    return lines;
}

// The reader's loop and the stream's one ending: at most one "error" (none
// after a cancellation), then the entry leaves the table and "close" is
// queued last.
static void read_stream(std::unique_ptr<Transfer> transfer, std::unique_ptr<Reader> reader,
    session_table::Ticket ticket)
{
    {
        std::stop_callback wake_on_close(ticket.stop, [&transfer] { transfer->wake(); });
        if (transfer->start_reading(*reader))
            while (!transfer->done() && !ticket.stop.stop_requested() && !reader->too_large)
                transfer->step();
    }

    if (!ticket.stop.stop_requested()) {
        if (reader->too_large) {
            SseEvent error = msg(reader->id, EventKind::Error);
            error.data = SseError { .code = SseError::Code::EventTooLarge }.message();
            emit(reader->events, std::move(error));
        } else if (transfer->result() != CURLE_OK) {
            SseEvent error = msg(reader->id, EventKind::Error);
            error.data = net_error::describe(transfer->failure());
            emit(reader->events, std::move(error));
        }
    }
    // An event left incomplete at the end of the body is dropped.
    transfer.reset();
    (void)streams().remove_own(reader->id, ticket);
    emit(reader->events, msg(reader->id, EventKind::Close));
    reader->events.release();
}

// Drives the transfer until the final response head is in; closing the id
// or the head's limit ends the wait.
static std::expected<void, SseError> await_head(Transfer& transfer, const session_table::Ticket& ticket)
{
    auto deadline = std::chrono::steady_clock::now() + HEAD_LIMIT;
    std::stop_callback wake_on_close(ticket.stop, [&transfer] { transfer.wake(); });
    while (!transfer.head_complete() && !transfer.done()) {
        if (ticket.stop.stop_requested())
            return std::unexpected(SseError { .code = SseError::Code::RequestFailed,
                .text = "the stream was closed while it opened" });
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(SseError { .code = SseError::Code::RequestFailed,
                .text = "no response head within " + std::to_string(HEAD_LIMIT.count()) + " s" });
        transfer.step();
    }
    if (!transfer.head_complete())
        return std::unexpected(request_failed(transfer.failure()));
    return {};
}

std::expected<void, SseError> connect(std::string_view id, model::HttpRequestSpec spec, EventSender events)
{
    model::HttpRequestSpec resolved = vars::apply_to_spec(std::move(spec), engine::send_services());
    auto url = url_with_query(resolved.url, resolved.query);
    if (!url)
        return std::unexpected(SseError { .code = SseError::Code::InvalidUrl, .text = url.error() });
    auto tls = tls::apply({}, resolved.tls);
    if (!tls)
        return std::unexpected(SseError { .code = SseError::Code::TlsSettings, .tls = tls.error() });
    if (!resolved.tls.ca_cert_path.empty() && !resolved.tls.insecure_skip_verify)
        if (auto refused = live::ca_file_refusal(resolved.tls.ca_cert_path))
            return std::unexpected(SseError { .code = SseError::Code::TlsSettings, .tls = engine::EngineError::tls(*refused) });
    auto lines = header_lines(resolved, *url);
    if (!lines)
        return std::unexpected(lines.error());
    auto transfer = Transfer::create(*url, std::move(*tls), *lines);
    if (!transfer)
        return std::unexpected(transfer.error());

    // Entered before anything is sent, so that closing the id ends an
    // opening that hangs; it counts as open once the head is in.
    auto ticket = streams().begin(id);
    auto opened = await_head(**transfer, ticket);
    // RFC 9110 §15.3: only a 2xx answer is the stream; its content type is
    // not examined.
    uint16_t status = (*transfer)->status();
    if (opened && (status < 200 || status > 299))
        opened = std::unexpected(SseError { .code = SseError::Code::BadStatus, .status = status });
    if (opened && !streams().open(id, ticket, OpenStream {}))
        opened = std::unexpected(SseError { .code = SseError::Code::RequestFailed,
            .text = "the stream was closed while it opened" });
    if (!opened) {
        (void)streams().remove_own(id, ticket);
        return opened;
    }

    emit(events, msg(id, EventKind::Open));
    auto reader = std::make_unique<Reader>(Reader { .id = std::string(id), .events = std::move(events) });
    runtime::spawn_blocking([transfer = std::move(*transfer), reader = std::move(reader), ticket]() mutable {
        read_stream(std::move(transfer), std::move(reader), std::move(ticket));
    });
    return {};
}

void close(std::string_view id)
{
    streams().cancel(id);
}

}
