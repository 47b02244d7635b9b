#pragma once

// The `mcp` command's side of the agent socket: it hands the agent to the
// running application when one listens, and otherwise tells the command to
// serve the agent itself. Once connected, the command only moves bytes.

#include "mcp_server/agent_broker/transport.h"

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

namespace quoll::agent_broker {

// A connection whose handshake succeeded; owns the descriptor.
class Connected {
public:
    explicit Connected(int fd)
        : m_fd(fd)
    {
    }
    Connected(Connected&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Connected& operator=(Connected&&) = delete;
    Connected(const Connected&) = delete;
    ~Connected();

    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

// Nobody listens: no data folder, no socket file, or a socket file left
// behind with no process behind it.
struct NoBroker { };

// What the command fails with; no fallback to serving the agent itself.
struct Refused {
    BrokerError error;
};

using ConnectOutcome = std::variant<Connected, NoBroker, Refused>;

// Connects to the socket at the endpoint.
[[nodiscard]] ConnectOutcome connect(const Hello& hello);
[[nodiscard]] ConnectOutcome connect_at(const std::filesystem::path& socket_path, const Hello& hello);

// Copies standard input to the socket (then half-closes it) and the socket
// to standard output until the application closes the connection.
[[nodiscard]] std::expected<void, BrokerError> relay(Connected& connection);
[[nodiscard]] std::expected<void, BrokerError> relay_io(Connected& connection, int input_fd, int output_fd);

}
