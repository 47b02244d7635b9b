/*
 * Lets one process per folder be the running instance and passes the arguments of later launches
 * to it. The claim takes a file lock and, if it wins, binds a Unix socket beside the lock file; if
 * another process holds the lock, the caller learns it is a later launch and can hand over. The
 * hand-over sends one line of JSON to that socket and succeeds only when "ok" and a newline come
 * back. Connections made before the first instance starts listening for launches wait in the
 * socket's backlog, and they are answered from the GLib main loop.
 */
#include "desktop/single_instance.h"

#include "util/app_identity.h"

#include <glib-unix.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quoll::desktop {

static constexpr const char* LOCK_NAME = "instance.lock";
static constexpr const char* SOCKET_NAME = "instance.sock";
// How long a later launch keeps trying to reach a first instance that holds
// the lock but is still starting up.
static constexpr auto HANDOVER_CONNECT_WAIT = std::chrono::seconds(10);
// How long either side waits for the other's bytes.
static constexpr int HANDOVER_IO_SECONDS = 5;

static std::string system_error(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Values that are not absolute paths are skipped. With neither XDG variable usable and
// HOME=/home/a, the result is /home/a/.local/share/ plus the app id; an empty HOME counts as
// unset.
std::filesystem::path SingleInstance::default_folder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / app_identity::APP_ID;
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::filesystem::path(data) / app_identity::APP_ID;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && home[0] ? home : "/tmp") / ".local/share" / app_identity::APP_ID;
}

static bool fill_address(sockaddr_un& address, const std::filesystem::path& path)
{
    address = {};
    address.sun_family = AF_UNIX;
    // One byte must stay free for the terminating zero that the cleared address supplies: with
    // Linux's 108-byte sun_path, a path of 107 bytes fits and one of 108 is refused.
    if (path.native().size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return true;
}

static void set_io_timeouts(int fd)
{
    timeval limit { HANDOVER_IO_SECONDS, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

static DesktopError unavailable(std::string detail)
{
    return { DesktopError::Code::InstanceUnavailable, std::move(detail) };
}

static DesktopError not_handed_over(std::string detail)
{
    return { DesktopError::Code::HandOverFailed, std::move(detail) };
}

std::expected<SingleInstance::Claim, DesktopError> SingleInstance::claim(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(unavailable("cannot create " + folder.string() + ": " + error.message()));
    // The socket accepts anyone who can reach it; the folder keeps others out.
    ::chmod(folder.c_str(), 0700);
    // lstat does not follow a link in the last path component, so a symbolic link in place of the
    // folder fails the directory test.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return std::unexpected(unavailable(folder.string() + " is not a folder of this user"));

    auto lock_path = folder / LOCK_NAME;
    // Close-on-exec matters here: a child program that inherited this descriptor would keep the
    // lock held after this process has ended.
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0)
        return std::unexpected(unavailable(system_error("cannot open " + lock_path.string())));
    // The kernel drops the lock when its last descriptor closes, so a crash leaves the file behind
    // but not the lock.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        if (errno == EWOULDBLOCK)
            return Claim { Role::Later, nullptr };
        return std::unexpected(unavailable(system_error("cannot lock " + lock_path.string())));
    }

    auto socket_path = folder / SOCKET_NAME;
    sockaddr_un address;
    if (!fill_address(address, socket_path)) {
        ::close(lock_fd);
        return std::unexpected(unavailable(socket_path.string() + " is too long for a socket address"));
    }
    // Left by an instance that ended without cleaning up: the lock is ours now.
    ::unlink(socket_path.c_str());
    // Non-blocking, so that accept returns at once when the waiting client has already gone. On
    // Linux accepted sockets do not inherit this, so their reads wait up to the timeout.
    int socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket_fd < 0 || ::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(socket_fd, 8) != 0) {
        // The text is built before the closes below, which may change errno.
        std::string reason = system_error("cannot listen on " + socket_path.string());
        if (socket_fd >= 0)
            ::close(socket_fd);
        ::close(lock_fd);
        return std::unexpected(unavailable(reason));
    }
    ::chmod(socket_path.c_str(), 0600);
    return Claim { Role::First, std::unique_ptr<InstanceLock>(new InstanceLock(lock_fd, socket_fd, socket_path)) };
}

InstanceLock::InstanceLock(int lock_fd, int socket_fd, std::filesystem::path socket_path)
    : m_lock_fd(lock_fd)
    , m_socket_fd(socket_fd)
    , m_socket_path(std::move(socket_path))
{
}

// The watch goes first because it holds a bare pointer to this object. The lock goes last:
// released before the unlink, it would let a new instance bind its socket and then lose that file
// to this call.
InstanceLock::~InstanceLock()
{
    if (m_watch)
        g_source_remove(m_watch);
    ::unlink(m_socket_path.c_str());
    ::close(m_socket_fd);
    ::close(m_lock_fd);
}

// The kernel records these credentials when the peer connects, so they do not depend on anything
// in the message.
static bool is_same_user(int fd)
{
    ucred peer {};
    socklen_t length = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

static std::optional<SecondLaunch> read_launch(int fd)
{
    std::string message;
    char buffer[4096];
    // A read can overshoot the limit by up to one buffer, hence the second size check after the
    // loop. A timeout or early close leaves no final newline and is refused there.
    while (message.size() <= MAX_HANDOVER_BYTES) {
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        message.append(buffer, static_cast<size_t>(got));
        if (message.back() == '\n')
            break;
    }
    if (message.empty() || message.back() != '\n' || message.size() > MAX_HANDOVER_BYTES)
        return std::nullopt;
    // With exceptions off, bad JSON yields a discarded value; a throw would have to pass through
    // GLib's C frames.
    auto json = nlohmann::json::parse(message, nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("arguments") || !json["arguments"].is_array())
        return std::nullopt;
    SecondLaunch launch;
    // One argument that is not a string rejects the whole launch.
    for (const auto& argument : json["arguments"]) {
        if (!argument.is_string())
            return std::nullopt;
        launch.arguments.push_back(argument.get<std::string>());
    }
    if (json.contains("workingDirectory") && json["workingDirectory"].is_string())
        launch.working_directory = json["workingDirectory"].get<std::string>();
    return launch;
}

void InstanceLock::listen(std::function<void(SecondLaunch)> handler)
{
    m_handler = std::move(handler);
    // The lock object must stay at this address while the watch exists.
    m_watch = g_unix_fd_add(
        m_socket_fd, G_IO_IN,
        +[](int listener, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<InstanceLock*>(data);
            int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return G_SOURCE_CONTINUE;
            set_io_timeouts(fd);
            std::optional<SecondLaunch> launch;
            if (is_same_user(fd))
                launch = read_launch(fd);
            // The receipt goes out before the handler runs, so the later launch does not wait for
            // its work.
            if (launch) {
                ::send(fd, "ok\n", 3, MSG_NOSIGNAL);
                ::close(fd);
                self->m_handler(std::move(*launch));
            } else {
                ::close(fd);
            }
            return G_SOURCE_CONTINUE;
        },
        this);
}

std::expected<void, DesktopError> SingleInstance::hand_over(const std::filesystem::path& folder,
    const SecondLaunch& launch)
{
    auto socket_path = folder / SOCKET_NAME;
    sockaddr_un address;
    if (!fill_address(address, socket_path))
        return std::unexpected(not_handed_over(socket_path.string() + " is too long for a socket address"));
    nlohmann::json message { { "arguments", launch.arguments }, { "workingDirectory", launch.working_directory } };
    // The dump escapes newlines inside strings, leaving the added one as the sole end mark. Bytes
    // that are not valid UTF-8, possible in file names, are replaced instead of throwing.
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

    auto deadline = std::chrono::steady_clock::now() + HANDOVER_CONNECT_WAIT;
    // Only the connection is retried, with a fresh socket each time; once connected, a failed
    // exchange is final.
    while (true) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return std::unexpected(not_handed_over(system_error("cannot create a socket")));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            set_io_timeouts(fd);
            bool sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
            char receipt[3] = {};
            bool received = sent && ::recv(fd, receipt, sizeof receipt, MSG_WAITALL) == 3;
            ::close(fd);
            if (received && std::string_view(receipt, 3) == "ok\n")
                return {};
            return std::unexpected(not_handed_over("the running Quoll did not take the launch over " + socket_path.string()));
        }
        int reason = errno;
        ::close(fd);
        // Checked after an attempt, so at least one is made.
        if (std::chrono::steady_clock::now() > deadline) {
            errno = reason;
            return std::unexpected(not_handed_over(system_error("cannot reach the running Quoll at " + socket_path.string())));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}
