#pragma once

// The MCP stdio framing as a transport: one message a line on a pair of
// byte streams (a child's pipes, or our own standard input and output).

#include "mcp_protocol/transport.h"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quoll::mcp_protocol {

class LineTransport final : public Transport {
public:
    // Takes no ownership of the descriptors. Fails only when the wake-up
    // pipe cannot be made.
    [[nodiscard]] static std::expected<std::unique_ptr<LineTransport>, ProtocolError> create(int input_fd, int output_fd);
    ~LineTransport() override;
    LineTransport(const LineTransport&) = delete;
    LineTransport& operator=(const LineTransport&) = delete;

    // Ends at the end of the input (PeerEnded), on `close` (Closed, or
    // PeerEnded when a write found the peer gone) or when reading fails.
    // A line longer than MAX_LINE_BYTES is skipped whole and reported as
    // oversized.
    TransportEnd run(const Delivery& delivery) override;
    // Writes the message and a line feed whole; a failed write closes the
    // transport.
    [[nodiscard]] std::expected<void, ProtocolError> write(std::string_view message) override;
    void close() override;

private:
    LineTransport(int input_fd, int output_fd, int wake_read, int wake_write);
    bool is_closed() const;
    void close_because(TransportEnd end);

    int m_input_fd;
    int m_output_fd;
    int m_wake_read;
    int m_wake_write;
    std::mutex m_write_mutex; // held while one line is written
    mutable std::mutex m_mutex;
    std::optional<TransportEnd> m_closed; // why, once closed
};

}
