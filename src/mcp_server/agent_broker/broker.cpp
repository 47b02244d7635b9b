#include "mcp_server/agent_broker/broker.h"

#include "agent/access.h"
#include "agent/agent_log.h"
#include "codec/codec.h"
#include "mcp_protocol/server_session.h"
#include "mcp_server/agent_broker/transport.h"
#include "mcp_server/quoll_mcp.h"
#include "util/clock.h"
#include "util/os_error.h"
#include "util/listener_slot.h"
#include "util/runtime.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <poll.h>
#include <stop_token>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quoll::agent_broker {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// After a failed accept (out of descriptors, say) the loop pauses this long
// before it tries again, so a lasting failure cannot spin a core.
constexpr auto ACCEPT_RETRY_PAUSE = 100ms;
constexpr std::string_view MALFORMED_HANDSHAKE = "malformed handshake";
// How long a stop waits for the sessions to end. Each ends within
// milliseconds of the stop: its connection is cut and its calls in flight are
// abandoned. One held past this (a handler that ignores its cancellation)
// must not hold the application's exit or the window's thread.
constexpr auto STOP_WAIT_LIMIT = 2s;

namespace {

// The descriptor that wakes the accept loop when the broker stops; shared by
// the loop and the broker state, closed when both let go of it.
class Wake {
public:
    explicit Wake(int fd)
        : m_fd(fd)
    {
    }
    ~Wake() { ::close(m_fd); }
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;

    [[nodiscard]] int fd() const { return m_fd; }
    void ring() const
    {
        uint64_t one = 1;
        (void)!::write(m_fd, &one, sizeof one);
    }

private:
    int m_fd;
};

// The listening broker: its socket file, the token that ends it, and what
// wakes its accept loop.
struct Running {
    fs::path path;
    std::stop_source stop;
    std::shared_ptr<Wake> wake;
};

struct BrokerState {
    std::mutex mutex;
    std::optional<Running> running;
};

struct Listed {
    LiveSession session;
    std::stop_source token;
};

struct Registry {
    std::mutex mutex;
    std::vector<Listed> entries;
    std::atomic<uint64_t> next_id { 1 };
    // Serialises the copies handed to the listener, so the last list it hears
    // is always the current one, even when two sessions end at once.
    std::mutex notify_mutex;
    util::ListenerSlot<const std::vector<LiveSession>&> listener;
};

// The broker's tasks still running (the accept loop and every connection,
// registered or not), so that a stop can wait for them to end.
struct Tasks {
    std::mutex mutex;
    std::condition_variable ended;
    size_t running = 0;
};

// Counts one task for as long as it lives.
class TaskCount {
public:
    explicit TaskCount(Tasks& tasks);
    ~TaskCount();
    TaskCount(TaskCount&& other) noexcept
        : m_tasks(std::exchange(other.m_tasks, nullptr))
    {
    }
    TaskCount(const TaskCount&) = delete;
    TaskCount& operator=(const TaskCount&) = delete;
    TaskCount& operator=(TaskCount&&) = delete;

private:
    Tasks* m_tasks;
};

// A session's place in the registry, for as long as it is served.
class SessionGuard {
public:
    explicit SessionGuard(LiveSession session);
    ~SessionGuard();
    SessionGuard(const SessionGuard&) = delete;
    SessionGuard& operator=(const SessionGuard&) = delete;

    [[nodiscard]] std::stop_token token() const { return m_token.get_token(); }

private:
    uint64_t m_id;
    std::stop_source m_token;
};

}

static BrokerState& broker_state()
{
    static BrokerState state;
    return state;
}

static Registry& registry()
{
    static Registry made;
    return made;
}

static Tasks& tasks()
{
    static Tasks made;
    return made;
}

TaskCount::TaskCount(Tasks& tasks)
    : m_tasks(&tasks)
{
    std::lock_guard lock(tasks.mutex);
    ++tasks.running;
}

TaskCount::~TaskCount()
{
    if (!m_tasks)
        return;
    std::lock_guard lock(m_tasks->mutex);
    if (--m_tasks->running == 0)
        m_tasks->ended.notify_all();
}

static void tell_listener()
{
    Registry& table = registry();
    std::lock_guard serial(table.notify_mutex);
    table.listener.notify_with([] { return std::make_tuple(live_sessions()); });
}

SessionGuard::SessionGuard(LiveSession session)
    : m_id(registry().next_id.fetch_add(1))
{
    session.id = m_id;
    {
        std::lock_guard lock(registry().mutex);
        registry().entries.push_back(Listed { std::move(session), m_token });
    }
    tell_listener();
}

SessionGuard::~SessionGuard()
{
    {
        std::lock_guard lock(registry().mutex);
        std::erase_if(registry().entries, [&](const Listed& entry) { return entry.session.id == m_id; });
    }
    tell_listener();
}

std::vector<LiveSession> live_sessions()
{
    std::lock_guard lock(registry().mutex);
    std::vector<LiveSession> sessions;
    sessions.reserve(registry().entries.size());
    for (const auto& entry : registry().entries)
        sessions.push_back(entry.session);
    return sessions;
}

util::Subscription set_session_listener(std::function<void(const std::vector<LiveSession>&)> listener)
{
    return registry().listener.subscribe(std::move(listener));
}

std::expected<void, BrokerError> disconnect(uint64_t id)
{
    std::lock_guard lock(registry().mutex);
    for (auto& entry : registry().entries) {
        if (entry.session.id == id) {
            entry.token.request_stop();
            return {};
        }
    }
    return std::unexpected(BrokerError { BrokerError::Code::Gone, {}, {} });
}

BrokerStatus status()
{
    BrokerStatus answer;
    answer.live = live_sessions();
    answer.sessions = answer.live.size();
    answer.enabled = agent_access::enabled();
    answer.supported = true;
    std::lock_guard lock(broker_state().mutex);
    answer.listening = broker_state().running.has_value();
    return answer;
}

// ---- One connection.

// The broker's side of the handshake: the server to serve, or none once the
// connection was refused (one refusing reply) or went away.
static std::shared_ptr<mcp_server::QuollMcp> answer_hello(int fd, Hello& hello)
{
    // Whatever went wrong with the line (too slow, too long, cut short, not
    // a `Hello`), the peer hears one and the same refusal.
    auto line = read_line(fd, std::chrono::steady_clock::now() + HANDSHAKE_TIMEOUT);
    if (!line) {
        refuse(fd, MALFORMED_HANDSHAKE);
        return nullptr;
    }
    auto read = codec::from_json_text<Hello>(*line);
    if (!read) {
        refuse(fd, MALFORMED_HANDSHAKE);
        return nullptr;
    }
    hello = std::move(*read);
    if (hello.v != PROTOCOL_VERSION) {
        refuse(fd, "this `quoll` speaks broker protocol v" + std::to_string(hello.v) + ", the app speaks v"
                + std::to_string(PROTOCOL_VERSION) + "; update Quoll");
        return nullptr;
    }
    auto server = mcp_server::server_for(hello.workspace, !hello.allow_write);
    if (!server) {
        refuse(fd, server.error().message());
        return nullptr;
    }
    if (!write_line(fd, codec::to_json_compact(HelloReply { true, std::nullopt })))
        return nullptr;
    return std::move(*server);
}

// How a registered session ended.
enum class Ending {
    ByAgent,
    BrokerStopped,
    Disconnected,
};

static void log_ending(Ending ending, const std::string& client)
{
    switch (ending) {
    case Ending::ByAgent:
        return;
    case Ending::BrokerStopped:
        // Access turned off ends the sessions on purpose and says so; an
        // application quitting with access on leaves no entry.
        if (!agent_access::enabled())
            agent_log::record_denied(agent_log::Transport::App, client, "disconnect");
        return;
    case Ending::Disconnected: {
        auto entry = agent_log::new_entry(agent_log::Transport::App, client, "disconnect", agent_log::Outcome::Denied);
        entry.error = std::string(DISCONNECTED_ERROR);
        agent_log::record(entry);
        return;
    }
    }
    std::unreachable();
}

static void serve_connection(int fd, std::stop_token broker_stop)
{
    // Until the session is registered, stopping the broker cuts the
    // connection, which ends a handshake or initialize still waiting.
    std::optional<std::stop_callback<std::function<void()>>> cut;
    cut.emplace(broker_stop, std::function<void()>([fd] { ::shutdown(fd, SHUT_RDWR); }));

    Hello hello;
    auto server = answer_hello(fd, hello);
    if (!server)
        return;
    server->set_transport(agent_log::Transport::App);
    auto session = mcp_protocol::ServerSession::start(fd, fd, server);
    if (!session)
        return;

    std::atomic<int> ending { static_cast<int>(Ending::ByAgent) };
    {
        SessionGuard guard(LiveSession {
            .id = 0,
            .client = (*session)->client_name().value_or("unknown"),
            .client_version = (*session)->client_version(),
            .connected_at_ms = util::system_clock().unix_ms(),
            .workspace = hello.workspace,
            .can_write = hello.allow_write,
        });
        cut.reset();
        auto end_as = [&](Ending why) {
            int expected = static_cast<int>(Ending::ByAgent);
            ending.compare_exchange_strong(expected, static_cast<int>(why));
            (*session)->cancel();
        };
        std::stop_callback on_stop(broker_stop, [&] { end_as(Ending::BrokerStopped); });
        std::stop_callback on_disconnect(guard.token(), [&] { end_as(Ending::Disconnected); });
        while (!(*session)->wait_for(std::chrono::hours(1))) {
        }
        log_ending(static_cast<Ending>(ending.load()), (*session)->client_name().value_or("unknown"));
    }
    session->reset();
}

// ---- The listener.

static void accept_loop(int listener, std::shared_ptr<Wake> wake, std::stop_token stop)
{
    uid_t own = ::getuid();
    while (!stop.stop_requested()) {
        pollfd watched[2] = { { listener, POLLIN, 0 }, { wake->fd(), POLLIN, 0 } };
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) {
            std::fprintf(stderr, "agent broker accept: %s\n",
                util::os_error_text(std::error_code(errno, std::generic_category())).c_str());
            std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
            continue;
        }
        if (stop.stop_requested())
            break;
        if (!(watched[0].revents & POLLIN))
            continue;
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
                continue;
            std::fprintf(stderr, "agent broker accept: %s\n",
                util::os_error_text(std::error_code(errno, std::generic_category())).c_str());
            std::this_thread::sleep_for(ACCEPT_RETRY_PAUSE);
            continue;
        }
        // Another user's process is dropped before a byte is read or written.
        auto uid = peer_uid(fd);
        if (!uid || *uid != own) {
            ::close(fd);
            continue;
        }
        runtime::spawn_blocking([fd, stop, counted = TaskCount(tasks())] {
            serve_connection(fd, stop);
            ::close(fd);
        });
    }
    ::close(listener);
}

std::expected<void, BrokerError> start()
{
    auto path = transport::endpoint();
    if (!path)
        return std::unexpected(BrokerError { BrokerError::Code::NoEndpoint, {}, {} });
    std::lock_guard lock(broker_state().mutex);
    if (broker_state().running)
        return {};
    auto listener = transport::bind(*path);
    if (!listener)
        return std::unexpected(listener.error());
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        std::string reason = util::os_error_text(std::error_code(errno, std::generic_category()));
        ::close(*listener);
        ::unlink(path->c_str());
        return std::unexpected(BrokerError { BrokerError::Code::System, {}, std::move(reason) });
    }
    Running running { *path, std::stop_source(), std::make_shared<Wake>(wake) };
    runtime::spawn_blocking(
        [listener = *listener, wake = running.wake, stop = running.stop.get_token(), counted = TaskCount(tasks())] {
            accept_loop(listener, wake, stop);
        });
    broker_state().running = std::move(running);
    return {};
}

void stop()
{
    std::optional<Running> running;
    {
        std::lock_guard lock(broker_state().mutex);
        running.swap(broker_state().running);
    }
    if (!running)
        return;
    running->stop.request_stop();
    running->wake->ring();
    ::unlink(running->path.c_str());
    // What the sessions log and tell their listener on the way out reaches
    // the window while it is still there to hear it.
    std::unique_lock lock(tasks().mutex);
    tasks().ended.wait_for(lock, STOP_WAIT_LIMIT, [] { return tasks().running == 0; });
}

}

QUOLL_CODEC_DEFINE(quoll::agent_broker::LiveSession);
QUOLL_CODEC_DEFINE(quoll::agent_broker::BrokerStatus);
