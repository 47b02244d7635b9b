#include "live/grpc/call.h"

#include "live/grpc/call_internal.h"
#include "live/grpc/message_reader.h"
#include "util/runtime.h"

#include <google/protobuf/dynamic_message.h>

#include <map>

namespace quoll::grpc {

namespace pb = google::protobuf;

namespace {

struct ActiveCall {
    SchemaRef schema; // before the rest: what they hold was made by its factory
    const pb::Descriptor* input = nullptr;
    std::shared_ptr<CallControl> control;
    std::optional<RequestSender> requests; // client-streaming calls until `end`
};

// The process-wide call table.
struct Calls {
    std::mutex mutex;
    std::map<std::string, ActiveCall, std::less<>> entries;
};

}

static Calls& calls()
{
    static Calls table;
    return table;
}

void CallControl::message(std::string data)
{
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

void CallControl::abort()
{
    m_aborted = true;
    std::function<void()> stopper;
    {
        std::lock_guard lock(m_stopper_mutex);
        stopper = m_stopper;
    }
    // Called without the lock: stopping may finish the exchange on this thread.
    if (stopper)
        stopper();
}

void CallControl::set_stopper(std::function<void()> stopper)
{
    std::function<void()> old;
    {
        std::lock_guard lock(m_stopper_mutex);
        old = std::exchange(m_stopper, std::move(stopper));
    }
}

Outgoing encode(const pb::Message& message)
{
    if (!message.IsInitialized())
        return { "", "missing required fields: " + message.InitializationErrorString() };
    Outgoing out;
    if (!message.SerializeToString(&out.bytes))
        return { "", "the message is too large to encode" };
    return out;
}

void finish(const CallControl& owner)
{
    ActiveCall removed;
    std::lock_guard lock(calls().mutex);
    auto found = calls().entries.find(owner.id());
    if (found == calls().entries.end() || found->second.control.get() != &owner)
        return;
    removed = std::move(found->second);
    calls().entries.erase(found);
}

// The method's HTTP/2 path must be a valid request target (RFC 9113 §8.3.1).
static bool is_valid_path(const std::string& path)
{
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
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
        task.first = parsed.empty() ? encode(*factory.GetPrototype(method->input_type())) : std::move(parsed.front());
    }

    ActiveCall replaced;
    std::lock_guard lock(calls().mutex);
    // Started under the lock, so the entry is in place before the task can finish.
    runtime::spawn_blocking([task = std::move(task)]() mutable { run_call(std::move(task)); });
    auto& slot = calls().entries[arguments.id];
    replaced = std::exchange(slot, std::move(entry));
    return {};
}

std::expected<void, GrpcError> send(std::string_view id, std::string_view message)
{
    std::lock_guard lock(calls().mutex);
    auto found = calls().entries.find(id);
    if (found == calls().entries.end())
        return std::unexpected(GrpcError { GrpcError::Code::NoSuchCall, "" });
    auto& entry = found->second;
    if (!entry.requests)
        return std::unexpected(GrpcError { GrpcError::Code::NotClientStreaming, "" });
    auto& factory = const_cast<pb::DynamicMessageFactory&>(entry.schema->factory);
    auto parsed = parse_message(*entry.input, factory, message);
    if (!parsed)
        return std::unexpected(parsed.error());
    if (!entry.requests->send(encode(**parsed)))
        return std::unexpected(GrpcError { GrpcError::Code::NoSuchCall, "" });
    return {};
}

void end(std::string_view id)
{
    std::optional<RequestSender> closed;
    std::lock_guard lock(calls().mutex);
    auto found = calls().entries.find(id);
    if (found == calls().entries.end())
        return;
    closed = std::exchange(found->second.requests, std::nullopt);
}

void cancel(std::string_view id)
{
    ActiveCall removed;
    {
        std::lock_guard lock(calls().mutex);
        auto found = calls().entries.find(id);
        if (found == calls().entries.end())
            return;
        removed = std::move(found->second);
        calls().entries.erase(found);
        removed.control->settle(GrpcEventKind::End, std::nullopt, 0);
    }
    removed.control->abort();
}

}
