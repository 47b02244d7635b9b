#include "mcp/sessions.h"

#include "engine/tls/host_certs.h"
#include "mcp/discovery.h"
#include "mcp/http_settings.h"
#include "util/runtime.h"
#include "util/session_table.h"
#include "util/white_space.h"

#include <mutex>
#include <stop_token>
#include <utility>

namespace quoll::mcp {

using nlohmann::json;

namespace {

struct Session {
    std::shared_ptr<Client> client;
    std::shared_ptr<EventSink> sink;
};

// What the cancel of a call needs: whether its outcome is already out (so a
// call has exactly one last event) and the request to tell the server about.
struct CallState {
    std::mutex mutex;
    bool finished = false;  // the last event is out
    bool cancelled = false; // ... and it was the cancel's "end"
    std::optional<mcp_protocol::RequestId> request;
    std::weak_ptr<Client> client;
};

struct ActiveCall {
    std::shared_ptr<CallState> state;
    EventSender events;
    std::shared_ptr<EventSink> sink;
};

}

static session_table::SessionTable<Session>& sessions()
{
    static session_table::SessionTable<Session> table;
    return table;
}

static session_table::SessionTable<ActiveCall>& calls()
{
    static session_table::SessionTable<ActiveCall> table;
    return table;
}

// Ends a session's connection away from the caller: replacing a session
// must not wait for the old server to leave.
static void end_later(std::shared_ptr<Client> client)
{
    runtime::spawn_blocking([client = std::move(client)] { client->shutdown(); });
}

static void finish(const std::string& id, const session_table::Ticket& ticket, EventSink& sink)
{
    (void)calls().remove_own(id, ticket);
    clear_sink(sink, id);
}

static constexpr std::string_view ABANDONED = "request abandoned by the caller";

std::expected<void, McpError> trust_gate(const model::McpTransport& transport, const mcp_trust::McpTrust& trust)
{
    auto content = model::trust_content(transport);
    if (!content)
        return {};
    if (!trust.is_trusted(*content))
        return std::unexpected(McpError { McpError::Code::NotEnabled, {} });
    return {};
}

static bool is_blank(std::string_view text)
{
    return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// The HTTP client's TLS and the headers are settled before the transport
// starts, so a bad setting fails the connect without a byte sent.
static std::expected<std::shared_ptr<Client>, McpError> connect_http(const model::HttpTransport& http,
    std::shared_ptr<EventSink> sink)
{
    // The settings registered for the host stand in for empty ones; the
    // lookup sees the URL as written.
    auto tls = apply_tls({}, certs::or_registered(http.tls, http.url));
    if (!tls)
        return std::unexpected(tls.error());
    auto headers = checked_headers(http.headers);
    if (!headers)
        return std::unexpected(headers.error());
    HttpEndpoint endpoint { .url = std::string(white_space::trim(http.url)), .headers = std::move(*headers),
        .tls = std::move(*tls) };
    auto client = Client::over_http(std::move(endpoint), std::move(sink));
    if (!client)
        return std::unexpected(McpError { McpError::Code::Tls, client.error() });
    return std::move(*client);
}

static std::expected<std::shared_ptr<Client>, McpError> start_client(const model::McpTransport& transport,
    std::shared_ptr<EventSink> sink)
{
    auto* stdio = std::get_if<model::StdioTransport>(&transport);
    if (!stdio)
        return connect_http(std::get<model::HttpTransport>(transport), std::move(sink));
    if (is_blank(stdio->command))
        return std::unexpected(McpError { McpError::Code::Connection, "no command configured" });
    auto child = ChildProcess::start(stdio->command, stdio->args, stdio->env);
    if (!child)
        return std::unexpected(McpError { McpError::Code::Spawn, "'" + stdio->command + "': " + child.error() });
    auto started = Client::over_child(std::move(*child), std::move(sink));
    if (!started)
        return std::unexpected(McpError { McpError::Code::Connection, started.error() });
    return std::move(*started);
}

// The handshake and the discovery of a started client. A disconnect of the
// id while they run closes the connection, which ends them at once.
static std::expected<McpSchema, McpError> open_session(Client& client, const std::string& session_id,
    const session_table::Ticket& ticket)
{
    std::stop_callback interrupt_on_disconnect(ticket.stop, [&client] { client.interrupt(); });
    auto cancelled = [&] { return McpError { McpError::Code::Connection, "Cancelled" }; };
    if (auto shaken = client.handshake(); !shaken) {
        if (ticket.stop.stop_requested())
            return std::unexpected(cancelled());
        return std::unexpected(McpError { McpError::Code::Connection, shaken.error() });
    }
    auto schema = discover(client, session_id);
    if (ticket.stop.stop_requested())
        return std::unexpected(cancelled());
    return schema;
}

std::expected<McpSchema, McpError> connect(const std::string& session_id, model::McpTransport transport,
    const mcp_trust::McpTrust& trust)
{
    if (auto passed = trust_gate(transport, trust); !passed)
        return std::unexpected(passed.error());
    auto sink = std::make_shared<EventSink>();
    // Entered before anything starts, so that a disconnect of the id ends a
    // connect that hangs; the session becomes visible only once connected,
    // and an older one under the id stays usable until then.
    auto ticket = sessions().begin(session_id);
    auto client = start_client(transport, sink);
    if (!client) {
        (void)sessions().remove_own(session_id, ticket);
        return std::unexpected(client.error());
    }
    auto schema = open_session(**client, session_id, ticket);
    if (!schema) {
        (void)sessions().remove_own(session_id, ticket);
        (*client)->shutdown();
        return std::unexpected(schema.error());
    }
    auto entered = sessions().open(session_id, ticket, Session { *client, std::move(sink) });
    if (!entered) {
        end_later(std::move(entered.error().client));
        return std::unexpected(McpError { McpError::Code::Connection, "Cancelled" });
    }
    // The session replaced under the id is ended.
    if (*entered)
        end_later(std::move((*entered)->client));
    return std::move(*schema);
}

void disconnect(const std::string& session_id)
{
    // A connect still running under the id is cancelled as well.
    auto removed = sessions().take(session_id);
    if (removed)
        removed->client->shutdown();
}

std::expected<std::optional<json>, McpError> parse_arguments(std::string_view text)
{
    auto begin = text.find_first_not_of(" \t\n\r\f\v");
    if (begin == std::string_view::npos)
        return std::nullopt;
    auto end = text.find_last_not_of(" \t\n\r\f\v");
    text = text.substr(begin, end - begin + 1);
    json value;
    try {
        value = json::parse(text);
    } catch (const json::parse_error& error) {
        return std::unexpected(McpError { McpError::Code::InvalidArguments, error.what() });
    }
    if (value.is_null())
        return std::nullopt;
    if (!value.is_object())
        return std::unexpected(McpError { McpError::Code::InvalidArguments, "arguments must be a JSON object" });
    return value;
}

std::expected<void, McpError> call_tool(const std::string& id, const std::string& session_id,
    const std::string& tool, std::string_view arguments, EventSender events)
{
    auto parsed = parse_arguments(arguments);
    if (!parsed)
        return std::unexpected(parsed.error());
    std::shared_ptr<Client> client;
    std::shared_ptr<EventSink> sink;
    bool found = sessions()
                     .with(session_id,
                         [&](Session& session) {
                             client = session.client;
                             sink = session.sink;
                             return true;
                         })
                     .has_value();
    if (!found)
        return std::unexpected(McpError { McpError::Code::UnknownSession, {} });
    {
        std::lock_guard lock(sink->mutex);
        sink->current = std::pair { id, events };
    }
    auto state = std::make_shared<CallState>();
    state->client = client;
    // In the table before the request can be answered, so the removal at
    // its end always follows this insertion.
    // The replaced call keeps running; only its entry goes.
    session_table::Ticket ticket = calls().enter(id, ActiveCall { state, events, sink }).first;

    json params { { "name", tool } };
    if (*parsed)
        params["arguments"] = std::move(**parsed);
    auto request = client->send("tools/call", std::move(params),
        [state, events, id, sink, ticket](Outcome outcome) {
            {
                std::lock_guard lock(state->mutex);
                if (std::exchange(state->finished, true))
                    return; // cancelled: its "end" was the last event
                if (!outcome) {
                    emit_error(events, id, outcome.error());
                } else if (!outcome->is_object() || !outcome->contains("content") || !(*outcome)["content"].is_array()) {
                    emit_error(events, id, "Unexpected response type");
                } else {
                    bool is_error = outcome->value("isError", false) == true;
                    (void)events.send(McpEvent { .id = id, .kind = McpEventKind::Message, .data = *outcome, .error = std::nullopt });
                    if (is_error)
                        emit_error(events, id, "tool returned an error result");
                    else
                        emit_end(events, id);
                }
            }
            finish(id, ticket, *sink);
        });
    bool tell_server = false;
    {
        std::lock_guard lock(state->mutex);
        state->request = request;
        // A cancel that came before the id was known could not tell the server.
        tell_server = request && state->cancelled;
    }
    if (tell_server)
        client->cancelled(*request, ABANDONED);
    return {};
}

void cancel(const std::string& id)
{
    std::optional<mcp_protocol::RequestId> request;
    std::shared_ptr<CallState> state;
    // The last event is queued as the entry leaves the table; the server is
    // told afterwards, away from the lock.
    (void)calls().take(id, [&](ActiveCall& call) {
        std::lock_guard state_lock(call.state->mutex);
        // The outcome is already out: a late cancel adds no second last event.
        if (std::exchange(call.state->finished, true))
            return;
        call.state->cancelled = true;
        request = call.state->request;
        state = call.state;
        clear_sink(*call.sink, id);
        emit_end(call.events, id);
    });
    if (!request || !state)
        return;
    if (auto client = state->client.lock())
        client->cancelled(*request, ABANDONED);
}

}
