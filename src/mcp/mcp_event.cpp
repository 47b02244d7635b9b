/*
 * Builds the events of a tool call and queues them for the front end. Errors and ends go straight
 * to a given sender, while server notifications go through the session's sink to whichever call
 * holds it. The sink's mutex guards that slot.
 */
#include "mcp/mcp_event.h"

#include "codec/codec.h"
#include <cmath>

namespace quoll::mcp {

using nlohmann::json;

// The id is compared under the lock, so a call that finishes late can't clear its successor's
// slot.
void clear_sink(EventSink& sink, const std::string& id)
{
    std::lock_guard lock(sink.mutex);
    if (sink.current && sink.current->first == id)
        sink.current.reset();
}

void emit_error(const EventSender& sender, const std::string& id, std::string error)
{
    (void)sender.send(McpEvent { .id = id, .kind = McpEventKind::Error, .data = std::nullopt, .error = std::move(error) });
}

void emit_end(const EventSender& sender, const std::string& id)
{
    (void)sender.send(McpEvent { .id = id, .kind = McpEventKind::End, .data = std::nullopt, .error = std::nullopt });
}

void emit_to_current(EventSink& sink, McpEventKind kind, json data)
{
    // Held through the send, so once `clear_sink` has emptied the slot no further notification
    // reaches that call.
    std::lock_guard lock(sink.mutex);
    if (!sink.current)
        return;
    (void)sink.current->second.send(
        McpEvent { .id = sink.current->first, .kind = kind, .data = std::move(data), .error = std::nullopt });
}

// A number as a floating-point JSON value, so 3 is written 3.0; null when
// absent or not finite.
static json float_or_null(const json& value)
{
    if (!value.is_number())
        return nullptr;
    double number = value.get<double>();
    if (!std::isfinite(number))
        return nullptr;
    return json(number);
}

static json text_or_null(const json& params, const char* key)
{
    auto found = params.find(key);
    if (found == params.end() || !found->is_string())
        return nullptr;
    return *found;
}

json progress_data(const json& params)
{
    // Anything but an object is treated as empty, because `value` throws on other types.
    json object = params.is_object() ? params : json::object();
    return json {
        { "message", text_or_null(object, "message") },
        { "progress", float_or_null(object.value("progress", json())) },
        { "total", float_or_null(object.value("total", json())) },
    };
}

// Data and level pass through with any type; only the logger must be text.
json log_data(const json& params)
{
    json object = params.is_object() ? params : json::object();
    return json {
        { "data", object.value("data", json()) },
        { "level", object.value("level", json()) },
        { "logger", text_or_null(object, "logger") },
    };
}

}

QUOLL_CODEC_DEFINE(quoll::mcp::McpEvent);
