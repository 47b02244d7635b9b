#include "mcp_server/agent_broker/client.h"

#include "agent/agent_log.h"
#include "codec/codec.h"
#include "util/os_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace quoll::agent_broker {

namespace fs = std::filesystem;

// Each relay direction moves bytes through one buffer of this size, as they arrive.
constexpr size_t RELAY_BUFFER_BYTES = 8192;

static BrokerError unreachable(std::string reason)
{
    return { BrokerError::Code::Unreachable, {}, std::move(reason) };
}

static BrokerError relay_failed()
{
    return { BrokerError::Code::RelayFailed, {}, util::os_error_text(errno) };
}

Connected::~Connected()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ConnectOutcome connect(const Hello& hello)
{
    auto path = transport::endpoint();
    if (!path)
        return NoBroker {};
    return connect_at(*path, hello);
}

// The handshake's reply judged: connected, or why not.
static std::expected<void, BrokerError> judge_reply(const std::expected<std::string, LineError>& line)
{
    if (!line) {
        if (line.error().code == LineError::Code::TimedOut)
            return std::unexpected(BrokerError { BrokerError::Code::HandshakeUnanswered, {}, {} });
        return std::unexpected(unreachable(line.error().message()));
    }
    auto reply = codec::from_json_text<HelloReply>(*line);
    if (!reply)
        return std::unexpected(BrokerError { BrokerError::Code::MalformedReply, {}, {} });
    if (reply->ok)
        return {};
    if (!reply->error)
        return std::unexpected(BrokerError { BrokerError::Code::RefusedWithoutReason, {}, {} });
    return std::unexpected(BrokerError { BrokerError::Code::RefusedByApplication, {}, *reply->error });
}

ConnectOutcome connect_at(const fs::path& socket_path, const Hello& hello)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (socket_path.native().size() >= sizeof address.sun_path)
        return Refused { unreachable(util::os_error_text(ENAMETOOLONG)) };
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.native().size());

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Refused { unreachable(util::os_error_text(errno)) };
    Connected connection(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Only these two say that no application listens; anything else
        // (another user's socket, say) must not quietly serve the agent here.
        if (errno == ENOENT || errno == ECONNREFUSED)
            return NoBroker {};
        return Refused { unreachable(util::os_error_text(errno)) };
    }

    // Before a byte goes out: the agent's workspace is for this user's own
    // application only.
    auto uid = peer_uid(fd);
    if (!uid || *uid != ::getuid()) {
        BrokerError refusal { BrokerError::Code::ServedByAnotherUser, socket_path.string(), {} };
        auto entry = agent_log::new_entry(agent_log::Transport::App, "unknown", "connect", agent_log::Outcome::Denied);
        entry.error = refusal.message();
        agent_log::record(entry);
        return Refused { std::move(refusal) };
    }

    if (auto wrote = write_line(fd, codec::to_json_compact(hello)); !wrote)
        return Refused { unreachable(wrote.error()) };
    auto judged = judge_reply(read_line(fd, std::chrono::steady_clock::now() + HANDSHAKE_TIMEOUT));
    if (!judged)
        return Refused { judged.error() };
    return connection;
}

std::expected<void, BrokerError> relay(Connected& connection)
{
    return relay_io(connection, STDIN_FILENO, STDOUT_FILENO);
}

std::expected<void, BrokerError> relay_io(Connected& connection, int input_fd, int output_fd)
{
    int socket_fd = connection.fd();
    // The agent's side: detached, since a read of standard input may block
    // for ever; the process ends without waiting for it. It writes through a
    // descriptor of its own, so it never touches one closed under it. Its
    // failures only end the copy; the half-close tells the application the
    // agent is done.
    int writer_fd = ::fcntl(socket_fd, F_DUPFD_CLOEXEC, 0);
    if (writer_fd < 0)
        return std::unexpected(relay_failed());
    std::thread([input_fd, writer_fd] {
        char buffer[RELAY_BUFFER_BYTES];
        for (;;) {
            ssize_t got = ::read(input_fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || !write_all(writer_fd, buffer, static_cast<size_t>(got)))
                break;
        }
        ::shutdown(writer_fd, SHUT_WR);
        ::close(writer_fd);
    }).detach();

    // The application's side, until it closes the connection. Standard
    // output is written unbuffered, so every message reaches the agent at once.
    char buffer[RELAY_BUFFER_BYTES];
    for (;;) {
        ssize_t got = ::read(socket_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(relay_failed());
        if (got == 0)
            return {};
        if (!write_all(output_fd, buffer, static_cast<size_t>(got)))
            return std::unexpected(relay_failed());
    }
}

}
