#pragma once

// The events of an MCP tool call, "mcp:event" to the front end, and each
// session's event sink: the slot naming the session's current call, which
// receives the session's progress and log notifications.

#include "codec/record.h"
#include "util/event_queue.h"

#include <array>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace quoll::mcp {

enum class McpEventKind { Progress, Log, Message, Error, End };

struct McpEvent {
    std::string id; // the call's id, chosen by the front end
    McpEventKind kind = McpEventKind::End;
    std::optional<nlohmann::json> data;
    std::optional<std::string> error;

    bool operator==(const McpEvent&) const = default;
};

using EventSender = event_queue::Sender<McpEvent>;

// Shared by a session, its notification handler and each call made on it.
struct EventSink {
    std::mutex mutex;
    std::optional<std::pair<std::string, EventSender>> current;
};

// Empties the sink when it holds `id`; another call's pair stays.
void clear_sink(EventSink& sink, const std::string& id);
void emit_error(const EventSender& sender, const std::string& id, std::string error);
void emit_end(const EventSender& sender, const std::string& id);
// Queues an event of `kind` for the sink's current call; dropped when none.
void emit_to_current(EventSink& sink, McpEventKind kind, nlohmann::json data);

// The "progress" and "log" data of the server's notifications.
[[nodiscard]] nlohmann::json progress_data(const nlohmann::json& params);
[[nodiscard]] nlohmann::json log_data(const nlohmann::json& params);

}

template <>
struct quoll::codec::Enum<quoll::mcp::McpEventKind> {
    using E = quoll::mcp::McpEventKind;
    static constexpr std::string_view name = "McpEventKind";
    static constexpr std::array variants {
        std::pair { E::Progress, std::string_view("progress") },
        std::pair { E::Log, std::string_view("log") },
        std::pair { E::Message, std::string_view("message") },
        std::pair { E::Error, std::string_view("error") },
        std::pair { E::End, std::string_view("end") },
    };
};

template <>
struct quoll::codec::Record<quoll::mcp::McpEvent> {
    using T = quoll::mcp::McpEvent;
    static constexpr std::string_view name = "McpEvent";
    static constexpr auto fields = std::tuple {
        field("id", &T::id),
        field("kind", &T::kind),
        field("data", &T::data).omit_when(if_absent),
        field("error", &T::error).omit_when(if_absent),
    };
};
QUOLL_CODEC_DECLARE(quoll::mcp::McpEvent);
