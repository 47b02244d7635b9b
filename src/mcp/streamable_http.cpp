#include "mcp/streamable_http.h"
#include "mcp/streamable_http_internal.h"

#include "engine/http/curl_error.h"
#include "engine/http/curl_options.h"
#include "engine/http/http_client.h"
#include "live/sse_parser.h"
#include "mcp_protocol/message.h"
#include "util/utf8.h"
#include "util/ascii.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace quoll::mcp {

using nlohmann::json;

// How long one wait for the network lasts when nothing happens; a message
// to send and `close` wake the wait at once, so this only bounds how often an idle
// transport looks around.
static constexpr int IDLE_WAIT_MS = 1000;
// Only these are ever fetched, redirect targets included.
static constexpr const char* ALLOWED_PROTOCOLS = "http,https";
// reqwest's and browsers' usual bound on a redirect chain.
static constexpr long MAX_REDIRECTS = 10;
// One server message may be as large as one line of the connection may be.
static constexpr size_t MAX_MESSAGE_BYTES = mcp_protocol::MAX_LINE_BYTES;


static std::string_view trim_header_value(std::string_view value)
{
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
        value.remove_suffix(1);
    return value;
}

// The streamable HTTP transport allows a session id of visible ASCII only
// (0x21 to 0x7E); anything else could end our header line early.
static bool is_visible_ascii(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

// The headers the transport itself sets; a custom entry of the same name
// would contradict them and is not sent.
static bool is_protocol_header(std::string_view name)
{
    for (std::string_view own : { "accept", "content-type", "mcp-session-id", "mcp-protocol-version", "last-event-id" })
        if (ascii::equals_ignoring_case(name, own))
            return true;
    return false;
}

std::optional<std::chrono::milliseconds> reconnect_delay_of(std::string_view field)
{
    if (field.empty() || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || value > static_cast<uint64_t>(MAX_RECONNECT_DELAY.count()))
        return MAX_RECONNECT_DELAY;
    return std::chrono::milliseconds(value);
}

using Clock = std::chrono::steady_clock;

namespace {

struct Exchange;

// What one exchange is for.
enum class Role {
    Post,   // a message we send, and the answer that comes back
    Listen, // the server's own event stream (GET)
    Resume, // a POST's dropped event stream, taken up again (GET)
};

// What an event stream keeps across reconnects.
struct Cursor {
    std::string last_event_id; // empty: none given, or the server cleared it
    std::chrono::milliseconds delay = DEFAULT_RECONNECT_DELAY;
    int fruitless = 0; // attempts in a row that brought no message
};

// A dropped stream waiting for its delay to pass.
struct Reconnect {
    Clock::time_point due;
    Role role;
    std::optional<nlohmann::json> request_id; // a resumed POST's request
    Cursor cursor;
};

}

struct StreamableHttp::Pump {
    HttpEndpoint endpoint;
    CURLM* multi = nullptr;
    const mcp_protocol::Delivery* delivery = nullptr; // while `run` runs

    // What other threads hand the pump: messages to send, and the stop.
    std::mutex outbox_mutex;
    std::vector<std::string> outbox;
    bool stopping = false;

    std::map<CURL*, std::unique_ptr<Exchange>> exchanges;
    std::vector<Reconnect> reconnects;
    std::optional<std::string> session_id;
    std::optional<std::string> protocol_version;
    std::optional<json> initialize_id;
    bool session_over = false; // the server no longer knows our session

    // The server's verdict on the "initialized" notification, for the handshake.
    std::mutex notice_mutex;
    std::condition_variable notice_settled;
    std::optional<std::expected<void, std::string>> initialized;

    ~Pump();
    bool is_stopping();
    void take_outbox();
    void take_message(std::string_view text);
    void start_exchange(std::string body, std::optional<json> request_id, bool initialize, bool initialized_notice);
    void start_stream(Role role, std::optional<json> request_id, Cursor cursor);
    bool add(std::unique_ptr<Exchange> exchange, engine::CurlOptions& options);
    void deliver(std::string_view text, Exchange& exchange);
    void take_block(sse::Block block, Exchange& exchange);
    void finish(CURL* easy, CURLcode result);
    void after_post(Exchange& exchange, const std::optional<std::string>& failure);
    void after_listen(Exchange& exchange);
    void after_resume(Exchange& exchange);
    void reconnect_later(Role role, std::optional<json> request_id, Cursor cursor);
    void start_due_reconnects();
    int wait_limit_ms() const;
    void settle_initialized(std::expected<void, std::string> verdict);
    void lose(const json& id, mcp_protocol::RequestFailure failure);
    void send_failed(const json& id, std::string detail);
    void closed_before_answer(const json& id);
    void abandon(const json& request_id);
    void drop_exchanges();
    void say_goodbye();
    curl_slist* protocol_headers(const char* accept, bool with_body, bool with_session) const;
    curl_slist* header_list(bool with_session) const;
    curl_slist* stream_header_list(const Cursor& cursor) const;
};

namespace {

// One exchange with the server (a POST, or a GET for an event stream) and
// what its answer brought so far.
struct Exchange {
    StreamableHttp::Pump* pump = nullptr;
    Role role = Role::Post;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string sent;
    std::optional<json> request_id; // when the message is a request, or the stream carries its answer
    bool initialize = false;
    bool initialized_notice = false;
    bool carried_session = false;
    Cursor cursor;
    bool got_message = false; // this attempt brought at least one message
    char error_buffer[CURL_ERROR_SIZE] = {};

    bool location_seen = false;
    bool head_complete = false;
    long status = 0;
    std::string content_type;
    std::optional<std::string> refusal; // why we stopped the transfer ourselves

    std::string body;
    utf8::StreamDecoder decoder;
    sse::ReceiveBuffer stream;
    std::string text;
    bool answered = false;

    ~Exchange()
    {
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }

    bool is_ok_status() const { return status >= 200 && status <= 299; }
    bool is_event_stream() const { return ascii::starts_with_ignoring_case(content_type, "text/event-stream"); }
    // The server opened an event stream, and we did not stop it ourselves.
    bool is_streaming() const { return head_complete && is_ok_status() && is_event_stream() && !refusal; }

    static size_t on_header(char* data, size_t size, size_t count, void* user);
    static size_t on_body(char* data, size_t size, size_t count, void* user);
};

}

// Finds the end of the final response head (interim answers and followed
// redirects have heads of their own) and keeps the session id the answer
// to "initialize" assigns.
size_t Exchange::on_header(char* data, size_t size, size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        exchange.location_seen = false;
        exchange.content_type.clear();
        return line.size();
    }
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
        bool interim = status >= 100 && status < 200;
        bool followed = status >= 300 && status < 400 && exchange.location_seen;
        if (!interim && !followed) {
            exchange.status = status;
            exchange.head_complete = true;
        }
        return line.size();
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return line.size();
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim_header_value(line.substr(colon + 1));
    if (ascii::equals_ignoring_case(name, "location"))
        exchange.location_seen = !value.empty();
    else if (ascii::equals_ignoring_case(name, "content-type"))
        exchange.content_type = std::string(value);
    else if (ascii::equals_ignoring_case(name, "mcp-session-id") && exchange.initialize) {
        if (!is_visible_ascii(value)) {
            exchange.refusal = "the server's session id is not visible ASCII";
            return 0; // stops the transfer
        }
        exchange.pump->session_id = std::string(value);
    }
    return line.size();
}

size_t Exchange::on_body(char* data, size_t size, size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view chunk(data, size * count);
    if (!exchange.head_complete)
        return chunk.size();
    if (!exchange.is_ok_status() || !exchange.is_event_stream()) {
        if (exchange.body.size() + chunk.size() > MAX_MESSAGE_BYTES) {
            exchange.refusal = "the server's answer is larger than "
                + std::to_string(MAX_MESSAGE_BYTES / (1024 * 1024)) + " MiB";
            return 0;
        }
        exchange.body.append(chunk);
        return chunk.size();
    }
    // text/event-stream: each event's data is one message, passed on as it
    // comes, so progress reaches the window while the call still runs.
    exchange.text.clear();
    exchange.decoder.decode(chunk, exchange.text);
    exchange.stream.append(exchange.text);
    sse::drain_blocks(exchange.stream, [&](sse::Block block) { exchange.pump->take_block(std::move(block), exchange); });
    // A stream taken up again only to bring an answer has done its work.
    if (exchange.role == Role::Resume && exchange.answered)
        return 0;
    if (exchange.stream.pending().size() > MAX_MESSAGE_BYTES) {
        exchange.refusal = "the server sent more than " + std::to_string(MAX_MESSAGE_BYTES / (1024 * 1024))
            + " MiB without completing an event";
        return 0;
    }
    return chunk.size();
}

static CURLcode on_ssl_context(CURL*, void* ssl_context, void* user)
{
    const auto& settings = *static_cast<const tls::HttpTls*>(user);
    return tls::install(settings, static_cast<SSL_CTX*>(ssl_context)) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

StreamableHttp::Pump::~Pump()
{
    drop_exchanges();
    if (multi)
        curl_multi_cleanup(multi);
}

// "Name;" is libcurl's way to send a header with an empty value.
static void append_header(curl_slist*& list, const std::string& name, const std::string& value)
{
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
}

// The user's own headers, then the ones the protocol sets.
curl_slist* StreamableHttp::Pump::protocol_headers(const char* accept, bool with_body, bool with_session) const
{
    curl_slist* list = nullptr;
    for (const auto& [name, value] : endpoint.headers)
        if (!is_protocol_header(name))
            append_header(list, name, value);
    append_header(list, "Accept", accept);
    if (with_body)
        append_header(list, "Content-Type", "application/json");
    if (with_session && session_id)
        append_header(list, "Mcp-Session-Id", *session_id);
    if (protocol_version)
        append_header(list, "MCP-Protocol-Version", *protocol_version);
    return list;
}

curl_slist* StreamableHttp::Pump::header_list(bool with_session) const
{
    return protocol_headers("application/json, text/event-stream", true, with_session);
}

// A GET for an event stream: no body, and the id of the last event the
// stream gave, should it be taken up again.
curl_slist* StreamableHttp::Pump::stream_header_list(const Cursor& cursor) const
{
    curl_slist* list = protocol_headers("text/event-stream", false, true);
    // Sent as the server gave it; an id that could end the header line is
    // not sent at all (the stream then starts afresh).
    if (!cursor.last_event_id.empty() && std::none_of(cursor.last_event_id.begin(), cursor.last_event_id.end(),
            [](char c) { return c == '\r' || c == '\n' || c == '\0'; }))
        append_header(list, "Last-Event-ID", cursor.last_event_id);
    return list;
}

// The options every exchange with the server shares.
static void set_common_options(engine::CurlOptions& options, const HttpEndpoint& endpoint, curl_slist* headers,
    char* error_buffer)
{
    options.set(CURLOPT_URL, endpoint.url.c_str());
    options.set(CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    options.set(CURLOPT_REDIR_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    options.set(CURLOPT_FOLLOWLOCATION, 1L);
    options.set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    options.set(CURLOPT_NOSIGNAL, 1L);
    options.set(CURLOPT_USERAGENT, std::string(engine::USER_AGENT).c_str());
    options.set(CURLOPT_HTTPHEADER, headers);
    options.set(CURLOPT_ERRORBUFFER, error_buffer);
    // The server is checked against the system's roots and the settings'
    // extra roots, installed on each connection; a bundle loaded here would
    // never be consulted.
    options.set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    options.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    options.set(CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    options.set(CURLOPT_SSL_CTX_DATA, &endpoint.tls);
    options.set(CURLOPT_SSL_VERIFYPEER, endpoint.tls.accept_invalid_certs ? 0L : 1L);
    options.set(CURLOPT_SSL_VERIFYHOST, endpoint.tls.accept_invalid_certs ? 0L : 2L);
}

void StreamableHttp::Pump::start_exchange(std::string body, std::optional<json> request_id, bool initialize,
    bool initialized_notice)
{
    auto exchange = std::make_unique<Exchange>();
    exchange->pump = this;
    exchange->sent = std::move(body);
    exchange->request_id = std::move(request_id);
    exchange->initialize = initialize;
    exchange->initialized_notice = initialized_notice;
    exchange->carried_session = session_id.has_value() && !initialize;
    exchange->easy = curl_easy_init();
    exchange->headers = header_list(!initialize);
    if (!exchange->easy) {
        if (exchange->request_id)
            send_failed(*exchange->request_id, "libcurl could not create a transfer");
        if (initialized_notice)
            settle_initialized(std::unexpected(std::string("libcurl could not create a transfer")));
        return;
    }
    engine::CurlOptions options(exchange->easy);
    set_common_options(options, endpoint, exchange->headers, exchange->error_buffer);
    options.set(CURLOPT_POST, 1L);
    options.set(CURLOPT_POSTFIELDS, exchange->sent.c_str());
    options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange->sent.size()));
    (void)add(std::move(exchange), options);
}

// Takes up an event stream with a GET: the server's own stream, or a POST's
// that dropped before its answer.
void StreamableHttp::Pump::start_stream(Role role, std::optional<json> request_id, Cursor cursor)
{
    auto exchange = std::make_unique<Exchange>();
    exchange->pump = this;
    exchange->role = role;
    exchange->request_id = std::move(request_id);
    exchange->carried_session = session_id.has_value();
    exchange->easy = curl_easy_init();
    exchange->headers = stream_header_list(cursor);
    exchange->cursor = std::move(cursor);
    if (!exchange->easy) {
        if (exchange->request_id)
            closed_before_answer(*exchange->request_id);
        return;
    }
    engine::CurlOptions options(exchange->easy);
    set_common_options(options, endpoint, exchange->headers, exchange->error_buffer);
    options.set(CURLOPT_HTTPGET, 1L);
    (void)add(std::move(exchange), options);
}

// Hands the transfer to the multi loop; a transfer that cannot start is
// settled at once, as its failure would be.
bool StreamableHttp::Pump::add(std::unique_ptr<Exchange> exchange, engine::CurlOptions& options)
{
    options.set(CURLOPT_HEADERFUNCTION, Exchange::on_header);
    options.set(CURLOPT_HEADERDATA, exchange.get());
    options.set(CURLOPT_WRITEFUNCTION, Exchange::on_body);
    options.set(CURLOPT_WRITEDATA, exchange.get());
    std::optional<std::string> failure;
    // A refused option, the protocol allow-list above all, must not pass unseen.
    if (auto refused = options.refusal(endpoint.url))
        failure = net_error::describe(*refused);
    else if (curl_multi_add_handle(multi, exchange->easy) != CURLM_OK)
        failure = "libcurl could not start the transfer";
    if (!failure) {
        CURL* easy = exchange->easy;
        exchanges.emplace(easy, std::move(exchange));
        return true;
    }
    if (exchange->initialized_notice)
        settle_initialized(std::unexpected(*failure));
    if (exchange->request_id && exchange->role == Role::Post)
        send_failed(*exchange->request_id, std::move(*failure));
    else if (exchange->request_id)
        closed_before_answer(*exchange->request_id);
    return false;
}

void StreamableHttp::Pump::lose(const json& id, mcp_protocol::RequestFailure failure)
{
    if (delivery)
        delivery->lost(id, std::move(failure));
}

void StreamableHttp::Pump::send_failed(const json& id, std::string detail)
{
    lose(id, { .kind = mcp_protocol::RequestFailure::Kind::SendFailed, .detail = std::move(detail) });
}

void StreamableHttp::Pump::closed_before_answer(const json& id)
{
    lose(id, { .kind = mcp_protocol::RequestFailure::Kind::Closed });
}

// One message from the server, handed on as it came. The transport looks at
// it only for what it must know itself: whether it answers the request this
// exchange carries, and the protocol version the handshake agreed.
void StreamableHttp::Pump::deliver(std::string_view text, Exchange& exchange)
{
    auto message = mcp_protocol::parse_message(text);
    if (auto* response = message ? std::get_if<mcp_protocol::Response>(&*message) : nullptr) {
        if (exchange.request_id && response->id == *exchange.request_id)
            exchange.answered = true;
        // The version agreed in the handshake goes with every later request.
        bool may_answer_initialize = exchange.initialize || exchange.role == Role::Resume;
        if (may_answer_initialize && initialize_id && response->id == *initialize_id && response->outcome) {
            const json& result = *response->outcome;
            auto found = result.is_object() ? result.find("protocolVersion") : result.end();
            if (result.is_object() && found != result.end() && found->is_string()
                && is_visible_ascii(found->get<std::string>()))
                protocol_version = found->get<std::string>();
        }
    }
    exchange.got_message = true;
    if (delivery)
        delivery->message(text);
}

// One event of a stream: its id and "retry" are kept for taking the stream
// up again, its data is a message (events of another type are not ours).
void StreamableHttp::Pump::take_block(sse::Block block, Exchange& exchange)
{
    // An id holding NUL is ignored, as the event-stream format says.
    if (block.last_event_id && block.last_event_id->find('\0') == std::string::npos)
        exchange.cursor.last_event_id = std::move(*block.last_event_id);
    if (block.retry)
        if (auto delay = reconnect_delay_of(*block.retry))
            exchange.cursor.delay = *delay;
    // An event without data only primes the stream for taking it up again.
    bool has_message = block.data && block.data->find_first_not_of(" \t\r\n") != std::string::npos;
    if (has_message && (!block.event || *block.event == "message"))
        deliver(*block.data, exchange);
}

// "HTTP status 400", with the message of a JSON-RPC error the body carries.
static std::string refused_status(long status, std::string_view body)
{
    std::string text = "HTTP status " + std::to_string(status);
    json answer = json::parse(body, nullptr, false);
    if (answer.is_object() && answer.contains("error") && answer["error"].is_object()
        && answer["error"].contains("message") && answer["error"]["message"].is_string())
        text += ": " + answer["error"]["message"].get<std::string>();
    return text;
}

void StreamableHttp::Pump::finish(CURL* easy, CURLcode result)
{
    auto found = exchanges.find(easy);
    if (found == exchanges.end())
        return;
    std::unique_ptr<Exchange> exchange = std::move(found->second);
    exchanges.erase(found);
    curl_multi_remove_handle(multi, easy);

    std::optional<std::string> failure;
    if (exchange->refusal) {
        failure = exchange->refusal;
    } else if (result != CURLE_OK && !(exchange->role == Role::Resume && exchange->answered)) {
        engine::CurlFailure curl { result, exchange->error_buffer, 0, 0, endpoint.url };
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &curl.os_errno);
        curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &curl.verify_result);
        failure = net_error::describe(engine::client_error_from_curl(curl));
    } else if (!exchange->is_ok_status()) {
        failure = refused_status(exchange->status, exchange->body);
    }
    switch (exchange->role) {
    case Role::Post:
        after_post(*exchange, failure);
        return;
    case Role::Listen:
        after_listen(*exchange);
        return;
    case Role::Resume:
        after_resume(*exchange);
        return;
    }
    std::unreachable();
}

void StreamableHttp::Pump::after_post(Exchange& exchange, const std::optional<std::string>& failure)
{
    if (exchange.initialized_notice) {
        settle_initialized(failure ? std::expected<void, std::string>(std::unexpected(*failure))
                                   : std::expected<void, std::string>());
        // The server's own stream opens once our session is complete.
        if (!failure)
            start_stream(Role::Listen, std::nullopt, Cursor {});
    }
    if (!exchange.refusal && exchange.head_complete && exchange.status == 404 && exchange.carried_session) {
        // The server has forgotten the session (it restarted, or ended it):
        // the connection is over, as when a child process exits.
        session_over = true;
        return;
    }
    if (!failure && !exchange.is_event_stream() && !exchange.body.empty())
        deliver(exchange.body, exchange);
    if (!exchange.request_id || exchange.answered)
        return;
    // A stream that gave an event id can be taken up where it broke off.
    if (exchange.is_streaming() && !exchange.cursor.last_event_id.empty()) {
        exchange.cursor.fruitless = 0;
        reconnect_later(Role::Resume, exchange.request_id, exchange.cursor);
        return;
    }
    if (failure)
        send_failed(*exchange.request_id, *failure);
    else
        closed_before_answer(*exchange.request_id);
}

// The server's own stream ended: it is opened again unless the server has
// none (405), does not know it (404), or kept refusing or closing it.
void StreamableHttp::Pump::after_listen(Exchange& exchange)
{
    if (exchange.refusal)
        return;
    if (exchange.head_complete && (exchange.status == 405 || exchange.status == 404))
        return;
    Cursor cursor = exchange.cursor;
    cursor.fruitless = exchange.is_streaming() && exchange.got_message ? 0 : cursor.fruitless + 1;
    if (cursor.fruitless >= MAX_FRUITLESS_RECONNECTS)
        return;
    reconnect_later(Role::Listen, std::nullopt, std::move(cursor));
}

// A POST's stream taken up again ended: once more, unless its answer came
// or the stream cannot be had; then the request learns the connection is gone.
void StreamableHttp::Pump::after_resume(Exchange& exchange)
{
    if (exchange.answered)
        return;
    Cursor cursor = exchange.cursor;
    cursor.fruitless = exchange.is_streaming() && exchange.got_message ? 0 : cursor.fruitless + 1;
    bool unavailable = exchange.refusal || (exchange.head_complete && (exchange.status == 405 || exchange.status == 404));
    if (!unavailable && cursor.fruitless < MAX_FRUITLESS_RECONNECTS && !cursor.last_event_id.empty()) {
        reconnect_later(Role::Resume, exchange.request_id, std::move(cursor));
        return;
    }
    closed_before_answer(*exchange.request_id);
}

void StreamableHttp::Pump::reconnect_later(Role role, std::optional<json> request_id, Cursor cursor)
{
    auto delay = std::max(cursor.delay, std::chrono::milliseconds(MIN_RECONNECT_DELAY));
    for (int attempt = 0; attempt < cursor.fruitless && delay < MAX_RECONNECT_DELAY; ++attempt)
        delay *= 2;
    Clock::time_point due = Clock::now() + std::min(delay, std::chrono::milliseconds(MAX_RECONNECT_DELAY));
    reconnects.push_back({ due, role, std::move(request_id), std::move(cursor) });
}

void StreamableHttp::Pump::start_due_reconnects()
{
    Clock::time_point now = Clock::now();
    std::vector<Reconnect> due;
    std::erase_if(reconnects, [&](Reconnect& reconnect) {
        if (reconnect.due > now)
            return false;
        due.push_back(std::move(reconnect));
        return true;
    });
    for (auto& reconnect : due)
        start_stream(reconnect.role, std::move(reconnect.request_id), std::move(reconnect.cursor));
}

// The wait for the network ends in time for the next reconnect.
int StreamableHttp::Pump::wait_limit_ms() const
{
    auto limit = std::chrono::milliseconds(IDLE_WAIT_MS);
    Clock::time_point now = Clock::now();
    for (const auto& reconnect : reconnects) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(reconnect.due - now);
        limit = std::min(limit, std::max(left, std::chrono::milliseconds(0)));
    }
    return static_cast<int>(limit.count());
}

void StreamableHttp::Pump::settle_initialized(std::expected<void, std::string> verdict)
{
    {
        std::lock_guard lock(notice_mutex);
        if (initialized)
            return;
        initialized = std::move(verdict);
    }
    notice_settled.notify_all();
}

// The caller gave up on a request: its answer, should it still come, is of
// no use, and a server that drops the request may never end its stream.
void StreamableHttp::Pump::abandon(const json& request_id)
{
    auto waiting = std::find_if(reconnects.begin(), reconnects.end(),
        [&](const Reconnect& reconnect) { return reconnect.request_id == request_id; });
    if (waiting != reconnects.end()) {
        reconnects.erase(waiting);
        closed_before_answer(request_id);
        return;
    }
    for (auto it = exchanges.begin(); it != exchanges.end(); ++it) {
        if (!it->second->request_id || *it->second->request_id != request_id)
            continue;
        curl_multi_remove_handle(multi, it->first);
        exchanges.erase(it);
        closed_before_answer(request_id);
        return;
    }
}

// One message of ours: read (as the connection wrote it) only for what
// the transport must know of it, then POSTed.
void StreamableHttp::Pump::take_message(std::string_view text)
{
    auto message = mcp_protocol::parse_message(text);
    std::optional<json> request_id;
    bool initialize = false;
    bool initialized_notice = false;
    if (auto* request = message ? std::get_if<mcp_protocol::Request>(&*message) : nullptr) {
        request_id = request->id;
        initialize = request->method == "initialize";
        if (initialize)
            initialize_id = request_id;
    } else if (auto* notification = message ? std::get_if<mcp_protocol::Notification>(&*message) : nullptr) {
        initialized_notice = notification->method == "notifications/initialized";
        if (notification->method == "notifications/cancelled")
            if (const codec::Node* id = mcp_protocol::params_member(notification->params, "requestId"))
                abandon(mcp_protocol::params_json(std::optional<codec::Node>(*id)));
    }
    start_exchange(std::string(text), std::move(request_id), initialize, initialized_notice);
}

bool StreamableHttp::Pump::is_stopping()
{
    std::lock_guard lock(outbox_mutex);
    return stopping;
}

void StreamableHttp::Pump::take_outbox()
{
    std::vector<std::string> messages;
    {
        std::lock_guard lock(outbox_mutex);
        messages.swap(outbox);
    }
    for (const auto& message : messages)
        take_message(message);
}

void StreamableHttp::Pump::drop_exchanges()
{
    for (auto& [easy, exchange] : exchanges)
        curl_multi_remove_handle(multi, easy);
    exchanges.clear();
    reconnects.clear();
}

// The streamable HTTP transport asks a client that no longer needs its
// session to end it with a DELETE; a server may refuse (405), which is fine.
void StreamableHttp::Pump::say_goodbye()
{
    CURL* easy = curl_easy_init();
    if (!easy)
        return;
    curl_slist* headers = header_list(true);
    char error_buffer[CURL_ERROR_SIZE] = {};
    engine::CurlOptions options(easy);
    set_common_options(options, endpoint, headers, error_buffer);
    options.set(CURLOPT_CUSTOMREQUEST, "DELETE");
    options.set(CURLOPT_NOBODY, 0L);
    options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(GOODBYE_LIMIT).count()));
    options.set(CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    if (!options.refusal(endpoint.url))
        (void)curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
}

mcp_protocol::TransportEnd StreamableHttp::run(const mcp_protocol::Delivery& delivery)
{
    Pump& pump = *m_pump;
    pump.delivery = &delivery;
    while (!pump.is_stopping() && !pump.session_over) {
        pump.take_outbox();
        pump.start_due_reconnects();
        int running = 0;
        curl_multi_perform(pump.multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(pump.multi, &queued))
            if (message->msg == CURLMSG_DONE)
                pump.finish(message->easy_handle, message->data.result);
        if (pump.is_stopping() || pump.session_over)
            break;
        {
            // A message queued since the outbox was emptied is not waited past.
            std::lock_guard lock(pump.outbox_mutex);
            if (!pump.outbox.empty())
                continue;
        }
        curl_multi_poll(pump.multi, nullptr, 0, pump.wait_limit_ms(), nullptr);
    }
    pump.drop_exchanges();
    pump.settle_initialized(std::unexpected(std::string("the connection is closed")));
    pump.delivery = nullptr;
    {
        std::lock_guard lock(pump.outbox_mutex);
        pump.stopping = true;
        pump.outbox.clear();
    }
    // The server no longer knows our session: the end is the peer's, as a
    // child's exit would be.
    if (pump.session_over)
        return { mcp_protocol::TransportEnd::Reason::PeerEnded, "the server ended the session" };
    if (pump.session_id)
        pump.say_goodbye();
    return { mcp_protocol::TransportEnd::Reason::Closed, {} };
}

std::expected<void, mcp_protocol::ProtocolError> StreamableHttp::write(std::string_view message)
{
    {
        std::lock_guard lock(m_pump->outbox_mutex);
        if (m_pump->stopping)
            return std::unexpected(mcp_protocol::ProtocolError { mcp_protocol::ProtocolError::Code::Closed, {} });
        m_pump->outbox.emplace_back(message);
    }
    curl_multi_wakeup(m_pump->multi);
    return {};
}

void StreamableHttp::close()
{
    {
        std::lock_guard lock(m_pump->outbox_mutex);
        m_pump->stopping = true;
    }
    curl_multi_wakeup(m_pump->multi);
}

std::expected<std::unique_ptr<StreamableHttp>, std::string> StreamableHttp::create(HttpEndpoint endpoint)
{
    engine::initialise_curl_once();
    auto pump = std::make_unique<Pump>();
    pump->endpoint = std::move(endpoint);
    pump->multi = curl_multi_init();
    if (!pump->multi)
        return std::unexpected(std::string("libcurl could not create a transfer"));
    return std::unique_ptr<StreamableHttp>(new StreamableHttp(std::move(pump)));
}

StreamableHttp::StreamableHttp(std::unique_ptr<Pump> pump)
    : m_pump(std::move(pump))
{
}

StreamableHttp::~StreamableHttp() = default;

std::optional<std::expected<void, std::string>> StreamableHttp::await_initialized(Clock::time_point deadline)
{
    std::unique_lock lock(m_pump->notice_mutex);
    m_pump->notice_settled.wait_until(lock, deadline, [&] { return m_pump->initialized.has_value(); });
    return m_pump->initialized;
}

}
