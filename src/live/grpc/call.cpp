/*
 * Starts gRPC calls and routes later commands to them through a process-wide table keyed by call
 * id. Starting a call resolves the method, parses and encodes the messages, enters the call in the
 * table and then hands a task to a blocking worker. For client-streaming calls the table entry
 * holds the sending end of a queue and the task the receiving end, so adding or ending requests
 * never touches the task itself. Entry and task share one control object, whose settled flag
 * decides which last event wins when a cancel meets the call's own end.
 */
#include "live/grpc/call.h"

#include "live/grpc/call_internal.h"
#include "live/grpc/message_reader.h"
#include "util/runtime.h"

#include <google/protobuf/dynamic_message.h>

namespace quoll::live_grpc {

namespace pb = google::protobuf;

namespace {

struct ActiveCall {
    SchemaRef schema; // before the rest: what they hold was made by its factory
    const pb::Descriptor* input = nullptr;
    std::shared_ptr<CallControl> control;
    std::optional<RequestSender> requests; // client-streaming calls until `end`
};

}

// The process-wide call table.
static session_table::SessionTable<ActiveCall>& calls()
{
    static session_table::SessionTable<ActiveCall> table;
    return table;
}

void CallControl::message(std::string data)
{
    // Held across the check and the send: otherwise a last event could be queued between them and
    // this message would follow it.
    std::lock_guard lock(m_mutex);
    if (m_settled)
        return;
    (void)m_events.send(GrpcEvent { m_id, GrpcEventKind::Message, std::move(data), std::nullopt });
}

bool CallControl::settle(GrpcEventKind kind, std::optional<std::string> data, std::optional<int32_t> status_code)
{
    std::lock_guard lock(m_mutex);
    if (m_settled)
        return false;
    m_settled = true;
    (void)m_events.send(GrpcEvent { m_id, kind, std::move(data), status_code });
    return true;
}

Outgoing encode(const pb::Message& message)
{
    // Checked before serializing because protobuf expects required fields to be set by then; the
    // error text names the ones missing.
    if (!message.IsInitialized())
        return { "", "missing required fields: " + message.InitializationErrorString() };
    Outgoing out;
    if (!message.SerializeToString(&out.bytes))
        return { "", "the message is too large to encode" };
    return out;
}

// The id alone is not enough, since a newer call may have taken it over; the ticket tells the two
// entries apart.
void finish(const CallControl& owner)
{
    (void)calls().remove_own(owner.id(), owner.ticket());
}

// The method's HTTP/2 path must be a valid request target (RFC 9113 §8.3.1).
static bool is_valid_path(const std::string& path)
{
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        // Refuses spaces, control bytes and non-ASCII bytes, and also '?' and '#', which would end
        // the path early: "/a.B/C?x" fails at the '?'.
        if (byte <= 0x20 || byte >= 0x7F || c == '?' || c == '#')
            return false;
    }
    return true;
}

std::expected<void, GrpcError> invoke(InvokeArguments arguments, EventSender events)
{
    auto found = find_method(arguments.schema_id, arguments.service, arguments.method);
    if (!found)
        return std::unexpected(found.error());
    const auto* method = found->method;
    std::string path = "/" + arguments.service + "/" + method->name();
    if (!is_valid_path(path))
        return std::unexpected(GrpcError { GrpcError::Code::InvalidTarget, "invalid character in the path " + path });

    auto& factory = const_cast<pb::DynamicMessageFactory&>(found->schema->factory);
    std::vector<Outgoing> parsed;
    for (const auto& text : arguments.messages) {
        auto message = parse_message(*method->input_type(), factory, text);
        if (!message)
            return std::unexpected(message.error());
        // An encoding failure does not stop the start: its text travels in the Outgoing and fails
        // the call when that message is due.
        parsed.push_back(encode(**message));
    }

    CallTask task;
    task.control = std::make_shared<CallControl>(arguments.id, std::move(events));
    task.target = std::move(arguments.target);
    task.tls = std::move(arguments.tls);
    task.metadata = std::move(arguments.metadata);
    task.path = std::move(path);
    task.schema = found->schema;
    task.output = method->output_type();
    task.client_streaming = method->client_streaming();
    task.server_streaming = method->server_streaming();

    ActiveCall entry { found->schema, method->input_type(), task.control, std::nullopt };
    if (task.client_streaming) {
        auto [sender, receiver] = event_queue::make<Outgoing>();
        for (auto& message : parsed)
            (void)sender.send(std::move(message));
        entry.requests.emplace(std::move(sender));
        task.requests.emplace(std::move(receiver));
    } else {
        // Later messages were parsed above, so a bad one still refuses the call, but only the
        // first is sent.
        task.first = parsed.empty() ? encode(*factory.GetPrototype(method->input_type())) : std::move(parsed.front());
    }

    // Entered before the task starts, so the entry is in place before the
    // task can finish; the call it replaces keeps running.
    auto [ticket, replaced] = calls().enter(arguments.id, std::move(entry));
    // The ticket exists only once the entry is made, and it must be set before the spawn because
    // the task reads it without a lock.
    task.control->set_ticket(std::move(ticket));
    runtime::spawn_blocking([task = std::move(task)]() mutable { run_call(std::move(task)); });
    return {};
}

std::expected<void, GrpcError> send(std::string_view id, std::string_view message)
{
    auto sent = calls().with(id, [&](ActiveCall& entry) -> std::expected<void, GrpcError> {
        if (!entry.requests)
            return std::unexpected(GrpcError { GrpcError::Code::NotClientStreaming, "" });
        auto& factory = const_cast<pb::DynamicMessageFactory&>(entry.schema->factory);
        auto parsed = parse_message(*entry.input, factory, message);
        if (!parsed)
            return std::unexpected(parsed.error());
        // Sending fails once the task has dropped its receiver, which means the call is over even
        // if its entry is still in the table.
        if (!entry.requests->send(encode(**parsed)))
            return std::unexpected(GrpcError { GrpcError::Code::NoSuchCall, "" });
        return {};
    });
    // Two results are nested here: the outer one is empty when the id has no entry, the inner one
    // is the answer for the entry found.
    if (!sent)
        return std::unexpected(GrpcError { GrpcError::Code::NoSuchCall, "" });
    return *sent;
}

void end(std::string_view id)
{
    // The request stream ends when its last sender goes, outside the lock.
    std::optional<RequestSender> closed;
    (void)calls().with(id, [&](ActiveCall& entry) {
        // Leaves the entry without a sender, so a later send answers NotClientStreaming and a
        // second end has nothing to close.
        closed = std::exchange(entry.requests, std::nullopt);
        return true;
    });
}

void cancel(std::string_view id)
{
    // "end" is queued as the entry leaves the table, before the call is
    // stopped, so the stop can never put an error before it.
    (void)calls().take(id, [](ActiveCall& call) { call.control->settle(GrpcEventKind::End, std::nullopt, 0); });
}

}
