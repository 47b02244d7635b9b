#pragma once

// The per-user socket through which `quoll mcp` hands an agent to the running
// application, and the one-line handshake that opens every connection: the
// command sends a `Hello`, the application answers a `HelloReply`, and from
// then on the same connection carries the MCP conversation unchanged.
//
// Handshake lines are read one byte at a time so that nothing after the
// newline is consumed: an MCP message the command writes right behind its
// `Hello` belongs to the MCP server, not to the handshake.

#include "codec/record.h"
#include "mcp_server/agent_broker/broker_error.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quoll::agent_broker {

// Both sides are built with this constant and must agree on it.
inline constexpr uint32_t PROTOCOL_VERSION = 1;
inline constexpr std::string_view SOCKET_FILE_NAME = "agent.sock";
// A Unix socket address holds 108 bytes on Linux and 104 elsewhere; 100 keeps
// one limit that every platform can bind.
inline constexpr size_t MAX_SOCKET_PATH_BYTES = 100;
// A handshake line is a few dozen bytes; this bounds what a peer can make us buffer.
inline constexpr size_t MAX_LINE_BYTES = 4096;
// How long either side waits for the other's handshake line.
inline constexpr std::chrono::milliseconds HANDSHAKE_TIMEOUT { 5000 };

struct Hello {
    uint32_t v = PROTOCOL_VERSION;
    std::optional<std::string> workspace; // the folder the agent is to be served; none: the active workspace
    bool allow_write = false;
};

struct HelloReply {
    bool ok = false;
    std::optional<std::string> error;
};

// Why a handshake line could not be read.
struct LineError {
    enum class Code {
        TimedOut,
        EndOfFile,
        TooLong,
        Io,
    };
    Code code;
    int os_error = 0; // for Io

    [[nodiscard]] std::string message() const;
};

// The line's bytes without its newline. The deadline bounds the whole line.
[[nodiscard]] std::expected<std::string, LineError> read_line(int fd, std::chrono::steady_clock::time_point deadline);

// Writes `text` and a newline completely; the system's error text on failure.
[[nodiscard]] std::expected<void, std::string> write_line(int fd, std::string_view text);

// Writes a refusing `HelloReply`; a failure to write is ignored.
void refuse(int fd, std::string_view reason);

// The user id of the process at the other end of a connected socket; none
// when it cannot be read.
[[nodiscard]] std::optional<uid_t> peer_uid(int fd);

// Writes every byte, retrying short writes and interruptions; false on failure
// (errno then tells why).
[[nodiscard]] bool write_all(int fd, const char* data, size_t size);

namespace transport {

// "agent.sock" in the application data folder; none without a data folder.
[[nodiscard]] std::optional<std::filesystem::path> endpoint();

// A listening, non-blocking socket at `path` with permission bits 0600, or
// the reason it cannot be made. A socket already there is replaced only
// when nobody answers on it: a running instance's socket is never stolen.
[[nodiscard]] std::expected<int, BrokerError> bind(const std::filesystem::path& path);

}

}

template <>
struct quoll::codec::Record<quoll::agent_broker::Hello> {
    using T = quoll::agent_broker::Hello;
    static constexpr std::string_view name = "Hello";
    static constexpr auto fields = std::tuple {
        field("v", &T::v).required(),
        field("workspace", &T::workspace),
        field("allowWrite", &T::allow_write),
    };
};
QUOLL_CODEC_DECLARE(quoll::agent_broker::Hello);

template <>
struct quoll::codec::Record<quoll::agent_broker::HelloReply> {
    using T = quoll::agent_broker::HelloReply;
    static constexpr std::string_view name = "HelloReply";
    static constexpr auto fields = std::tuple {
        field("ok", &T::ok).required(),
        field("error", &T::error).omit_when(if_absent),
    };
};
QUOLL_CODEC_DECLARE(quoll::agent_broker::HelloReply);
