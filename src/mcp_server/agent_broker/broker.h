#pragma once

// The running application's side of the agent socket: a listener that
// accepts connections from `quoll mcp` processes of the same user and serves
// each one an MCP server of its own, reached through the application (so
// that policy decisions can ask the user). Served agents are listed as live
// sessions, which the window shows and from which the user may disconnect
// one; every change of the list goes to one listener.

#include "codec/record.h"
#include "mcp_server/agent_broker/broker_error.h"
#include "util/listener_slot.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::agent_broker {

struct LiveSession {
    uint64_t id = 0;
    std::string client;                        // the agent's name; "unknown" when it sent none
    std::optional<std::string> client_version; // none when missing or empty
    uint64_t connected_at_ms = 0;
    std::optional<std::string> workspace; // as the agent's `Hello` named it
    bool can_write = false;

    bool operator==(const LiveSession&) const = default;
};

struct BrokerStatus {
    bool enabled = false; // the agent access switch
    bool supported = true;
    bool listening = false;
    uint64_t sessions = 0;
    std::vector<LiveSession> live;
};

// The activity-log errors of sessions ended from the window.
inline constexpr std::string_view DISCONNECTED_ERROR = "Disconnected from Quoll";

// Binds the socket and starts accepting; a broker already listening is left
// as it is. Fails when there is no endpoint or it cannot be bound, the
// broker staying stopped.
[[nodiscard]] std::expected<void, BrokerError> start();

// Ends the accept loop and every session, removes the socket file, and waits
// (a couple of seconds at most) until the loop and every session, those
// still in their handshake included, have ended. A stopped broker is left as
// it is.
void stop();

[[nodiscard]] BrokerStatus status();

// The registered sessions in the order they were registered.
[[nodiscard]] std::vector<LiveSession> live_sessions();

// Ends the session with that id; it logs its own disconnection and leaves
// the list. Fails with `Gone` when no live session has that id.
[[nodiscard]] std::expected<void, BrokerError> disconnect(uint64_t id);

// Installs the one listener of the process for as long as the returned
// handle lives; while one is installed, a later call gets an empty handle.
// It is called with the whole current list after every change, never with a
// lock of the registry held.
[[nodiscard]] util::Subscription set_session_listener(std::function<void(const std::vector<LiveSession>&)> listener);

}

template <>
struct quoll::codec::Record<quoll::agent_broker::LiveSession> {
    using T = quoll::agent_broker::LiveSession;
    static constexpr std::string_view name = "LiveSession";
    static constexpr auto fields = std::tuple {
        field("id", &T::id).required(),
        field("client", &T::client).required(),
        field("clientVersion", &T::client_version).omit_when(if_absent),
        field("connectedAtMs", &T::connected_at_ms).required(),
        field("workspace", &T::workspace).omit_when(if_absent),
        field("canWrite", &T::can_write).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::agent_broker::LiveSession);

template <>
struct quoll::codec::Record<quoll::agent_broker::BrokerStatus> {
    using T = quoll::agent_broker::BrokerStatus;
    static constexpr std::string_view name = "BrokerStatus";
    static constexpr auto fields = std::tuple {
        field("enabled", &T::enabled).required(),
        field("supported", &T::supported).required(),
        field("listening", &T::listening).required(),
        field("sessions", &T::sessions).required(),
        field("live", &T::live).required(),
    };
};
QUOLL_CODEC_DECLARE(quoll::agent_broker::BrokerStatus);
