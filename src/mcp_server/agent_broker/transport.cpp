/*
 * Moves newline-ended handshake lines over connected descriptors and creates the listening Unix
 * socket. Reading waits in poll before each single-byte read, so one deadline covers the whole
 * line; writing loops until the kernel has taken every byte. The listener is made in a fixed
 * order: length check, parent folder, removal of a dead socket, bind and listen, permissions, then
 * non-blocking mode. No state is kept between calls, and descriptors passed in are not closed
 * here. Where cleanup follows a failure, errno is copied first, because close and unlink may
 * change it.
 */
#include "mcp_server/agent_broker/transport.h"

#include "codec/codec.h"
#include "store/pointer.h"
#include "util/os_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quoll::agent_broker {

namespace fs = std::filesystem;

std::string LineError::message() const
{
    switch (code) {
    case Code::TimedOut:
        return "timed out waiting for the handshake line";
    case Code::EndOfFile:
        return "unexpected end of file";
    case Code::TooLong:
        return "handshake line too long";
    case Code::Io:
        return util::os_error_text(os_error);
    }
    // Each code returns above, so reaching this point would be undefined behaviour; a new code
    // needs its own case.
    std::unreachable();
}

// Waits until `fd` can be read or the deadline passes.
static std::expected<void, LineError> wait_readable(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // The cast drops fractions, so 0.4 ms left counts as 0 and times out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::unexpected(LineError { LineError::Code::TimedOut });
        pollfd watched { fd, POLLIN, 0 };
        // poll takes an int, so one wait is capped at a minute. With 90 s left it waits 60,000 ms,
        // then goes round and waits for the rest.
        int ready = ::poll(&watched, 1, static_cast<int>(std::min<long>(left.count(), 60'000)));
        // A hang-up or socket error also counts as ready; the read that follows reports it.
        if (ready > 0)
            return {};
        if (ready < 0 && errno != EINTR)
            return std::unexpected(LineError { LineError::Code::Io, errno });
    }
}

std::expected<std::string, LineError> read_line(int fd, std::chrono::steady_clock::time_point deadline)
{
    std::string line;
    for (;;) {
        if (auto ready = wait_readable(fd, deadline); !ready)
            return std::unexpected(ready.error());
        char byte = 0;
        ssize_t got = ::read(fd, &byte, 1);
        if (got < 0) {
            // Going back to the wait, rather than reading again at once, keeps the deadline in
            // force and avoids spinning on a non-blocking descriptor.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return std::unexpected(LineError { LineError::Code::Io, errno });
        }
        // Bytes already collected are dropped: a line without its newline is never returned.
        if (got == 0)
            return std::unexpected(LineError { LineError::Code::EndOfFile });
        if (byte == '\n')
            return line;
        line += byte;
        // The newline is not counted, so a line of exactly 4096 bytes passes and the 4097th byte
        // before a newline fails.
        if (line.size() > MAX_LINE_BYTES)
            return std::unexpected(LineError { LineError::Code::TooLong });
    }
}

bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL where it is a socket: a peer gone away is an error, not a signal.
        ssize_t wrote = ::send(fd, data, size, MSG_NOSIGNAL);
        // Pipes and files do not accept send, so the same bytes go through write instead.
        if (wrote < 0 && errno == ENOTSOCK)
            wrote = ::write(fd, data, size);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            // A full non-blocking descriptor is given up to a second to drain. The result of poll
            // does not matter, since the next send shows whether there is room.
            if (errno == EAGAIN) {
                pollfd watched { fd, POLLOUT, 0 };
                (void)::poll(&watched, 1, 1000);
                continue;
            }
            return false;
        }
        // After a short write only the rest is sent: with 10 bytes and 4 taken, the next pass
        // starts at offset 4 with 6 left.
        data += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

// The text must not contain a newline itself, or read_line at the other end would stop there and
// leave the rest on the connection.
std::expected<void, std::string> write_line(int fd, std::string_view text)
{
    std::string line(text);
    line += '\n';
    if (!write_all(fd, line.data(), line.size()))
        return std::unexpected(util::os_error_text(errno));
    return {};
}

void refuse(int fd, std::string_view reason)
{
    (void)write_line(fd, codec::to_json_compact(HelloReply { false, std::string(reason) }));
}

std::optional<uid_t> peer_uid(int fd)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    // The kernel writes back the length it filled in; any other size means the structure cannot be
    // relied on.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

namespace transport {

std::optional<fs::path> endpoint()
{
    return pointer::app_data_file(SOCKET_FILE_NAME);
}

static bool fill_address(sockaddr_un& address, const fs::path& path)
{
    address = {};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // Equal length is refused too, which leaves at least one of the zero bytes set above as the
    // terminator.
    if (text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.data(), text.size());
    return true;
}

// Whether a process still serves the socket at `path`: only a refused
// connection proves nobody does. Any other failure is returned as is.
static std::expected<bool, int> is_served(const fs::path& path)
{
    sockaddr_un address;
    if (!fill_address(address, path))
        return std::unexpected(ENAMETOOLONG);
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return std::unexpected(errno);
    int connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Saved before close, which may overwrite it.
    int error = errno;
    ::close(probe);
    if (connected == 0)
        return true;
    if (error == ECONNREFUSED)
        return false;
    return std::unexpected(error);
}

// Clears the way for a new socket at `path`, touching nothing but a socket
// that nobody serves.
static std::expected<void, BrokerError> clear_stale(const fs::path& path)
{
    struct stat info {};
    // lstat does not follow links, so a symbolic link at the path is judged as a link and refused
    // below, even if it points to a socket.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return {};
        return std::unexpected(BrokerError { BrokerError::Code::System, {}, util::os_error_text(errno) });
    }
    if (!S_ISSOCK(info.st_mode))
        return std::unexpected(BrokerError { BrokerError::Code::NotASocket, path.string(), {} });
    auto served = is_served(path);
    if (!served)
        return std::unexpected(BrokerError { BrokerError::Code::StaleNotReplaced, path.string(), util::os_error_text(served.error()) });
    if (*served)
        return std::unexpected(BrokerError { BrokerError::Code::AlreadyServed, path.string(), {} });
    // ENOENT means the file went away after the checks above, which leaves the path just as free.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(BrokerError { BrokerError::Code::StaleNotReplaced, path.string(), util::os_error_text(errno) });
    return {};
}

std::expected<int, BrokerError> bind(const fs::path& path)
{
    if (path.native().size() > MAX_SOCKET_PATH_BYTES)
        return std::unexpected(BrokerError { BrokerError::Code::PathTooLong, path.string(), {} });
    std::error_code made;
    fs::create_directories(path.parent_path(), made);
    if (made)
        return std::unexpected(
            BrokerError { BrokerError::Code::FolderNotCreated, path.parent_path().string(), util::os_error_text(made) });
    // bind fails on a path that already exists, so a dead socket must go first.
    if (auto cleared = clear_stale(path); !cleared)
        return std::unexpected(cleared.error());

    // The length check at the top is stricter than the address field, so filling cannot fail here.
    sockaddr_un address;
    (void)fill_address(address, path);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return std::unexpected(BrokerError { BrokerError::Code::CannotListen, path.string(), util::os_error_text(errno) });
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, SOMAXCONN) != 0) {
        int error = errno;
        ::close(listener);
        return std::unexpected(BrokerError { BrokerError::Code::CannotListen, path.string(), util::os_error_text(error) });
    }
    // Exactly 0600 whatever the umask: only this user may even connect.
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
        // The socket file now exists on disk, so from here a failure removes it as well as closing
        // the descriptor.
        int error = errno;
        ::close(listener);
        ::unlink(path.c_str());
        return std::unexpected(BrokerError { BrokerError::Code::CannotRestrict, path.string(), util::os_error_text(error) });
    }
    // The current flags are read first so that setting O_NONBLOCK keeps the others.
    int flags = ::fcntl(listener, F_GETFL);
    if (flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) {
        int error = errno;
        ::close(listener);
        ::unlink(path.c_str());
        return std::unexpected(BrokerError { BrokerError::Code::System, {}, util::os_error_text(error) });
    }
    return listener;
}

}

}

QUOLL_CODEC_DEFINE(quoll::agent_broker::Hello);
QUOLL_CODEC_DEFINE(quoll::agent_broker::HelloReply);
