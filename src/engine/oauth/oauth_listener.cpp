#include "engine/oauth/oauth_listener.h"

#include "url/percent_encoding.h"
#include "util/utf8.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace quoll::oauth {

using Clock = std::chrono::steady_clock;

// Bytes asked for per read.
static constexpr size_t READ_SIZE = 8192;
// A request line longer than this is no redirect of ours; reading stops
// rather than buffer whatever a peer sends.
static constexpr size_t REQUEST_LINE_LIMIT = 65535;
// Connections the kernel may queue while one is being served; a browser
// opens a handful at most.
static constexpr int LISTEN_BACKLOG = 16;

static std::error_code last_error()
{
    return { errno, std::system_category() };
}

namespace {

// One accepted connection, closed on every way out.
class Connection {
public:
    explicit Connection(int descriptor)
        : m_descriptor(descriptor)
    {
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    int descriptor() const { return m_descriptor; }

private:
    int m_descriptor;
};

struct AddressList {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}

std::expected<Listener, OAuthError> Listener::bind(std::string_view address, uint16_t port)
{
    auto failed = [port](const std::string& why) {
        return std::unexpected(OAuthError::flow("cannot bind redirect port " + std::to_string(port) + ": " + why));
    };
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string host(address);
    std::string service = std::to_string(port);
    if (int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0)
        return failed(::gai_strerror(status));
    std::unique_ptr<addrinfo, AddressList> list(found);

    std::error_code error;
    for (addrinfo* entry = list.get(); entry; entry = entry->ai_next) {
        int descriptor = ::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, entry->ai_protocol);
        if (descriptor < 0) {
            error = last_error();
            continue;
        }
        // The connections of an earlier run linger in TIME_WAIT on this port;
        // they must not keep the next run from binding. A socket that is
        // still listening on the port keeps it busy all the same.
        int on = 1;
        ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(descriptor, entry->ai_addr, entry->ai_addrlen) == 0 && ::listen(descriptor, LISTEN_BACKLOG) == 0)
            return Listener(descriptor);
        error = last_error();
        ::close(descriptor);
    }
    if (!error)
        return failed("could not resolve to any address");
    return failed(error.message());
}

Listener::Listener(Listener&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
{
}

Listener& Listener::operator=(Listener&& other) noexcept
{
    if (this != &other) {
        close();
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

Listener::~Listener()
{
    close();
}

void Listener::close()
{
    if (m_descriptor >= 0)
        ::close(std::exchange(m_descriptor, -1));
}

static OAuthError timed_out()
{
    return OAuthError::flow("timed out waiting for authorization");
}

// Milliseconds for poll until `until`, rounded up so that a wait never ends
// just short of it; 0 once it has passed.
static int milliseconds_until(Clock::time_point until)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

enum class Readiness {
    Ready,
    TimedOut,
};

static std::expected<Readiness, OAuthError> wait_readable(int descriptor, Clock::time_point until)
{
    for (;;) {
        pollfd entry { descriptor, POLLIN, 0 };
        int ready = ::poll(&entry, 1, milliseconds_until(until));
        if (ready > 0)
            return Readiness::Ready;
        if (ready == 0)
            return Readiness::TimedOut;
        if (errno != EINTR)
            return std::unexpected(OAuthError::io_failure(last_error()));
    }
}

// The next connection, or the deadline's error.
static std::expected<int, OAuthError> next_connection(Listener& listener, Clock::time_point deadline)
{
    for (;;) {
        auto readiness = wait_readable(listener.descriptor(), deadline);
        if (!readiness)
            return std::unexpected(readiness.error());
        if (*readiness == Readiness::TimedOut)
            return std::unexpected(timed_out());
        int descriptor = ::accept4(listener.descriptor(), nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor >= 0)
            return descriptor;
        // The listening socket is non-blocking: a peer that gave up between
        // poll and accept leaves nothing to take, which is no failure.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        return std::unexpected(OAuthError::io_failure(last_error()));
    }
}

static bool has_line_end(std::string_view bytes)
{
    return bytes.find("\r\n") != std::string_view::npos;
}

enum class ReadEnd {
    Complete, // a line end, the peer's end of sending, or the size limit
    Silent,   // the connection's read time-out passed first
};

struct ReadBytes {
    std::string bytes;
    ReadEnd end = ReadEnd::Complete;
};

// Collects the request's first bytes. The overall deadline ends the flow;
// the connection's own time-out only ends this connection.
static std::expected<ReadBytes, OAuthError> read_request_start(int descriptor, Clock::time_point deadline,
    std::chrono::milliseconds read_timeout)
{
    ReadBytes read;
    char buffer[READ_SIZE];
    Clock::time_point silent_after = Clock::now() + read_timeout;
    while (!has_line_end(read.bytes) && read.bytes.size() <= REQUEST_LINE_LIMIT) {
        bool deadline_first = deadline <= silent_after;
        auto readiness = wait_readable(descriptor, deadline_first ? deadline : silent_after);
        if (!readiness)
            return std::unexpected(readiness.error());
        if (*readiness == Readiness::TimedOut) {
            if (deadline_first)
                return std::unexpected(timed_out());
            read.end = ReadEnd::Silent;
            return read;
        }
        ssize_t got = ::recv(descriptor, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(OAuthError::io_failure(last_error()));
        if (got == 0)
            break;
        read.bytes.append(buffer, static_cast<size_t>(got));
    }
    return read;
}

static std::string first_line(std::string_view bytes)
{
    std::string text = utf8::to_valid(bytes);
    if (size_t end = text.find('\n'); end != std::string::npos)
        text.resize(end);
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

static bool is_white_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

static std::vector<std::string_view> words_of(std::string_view line, size_t wanted)
{
    std::vector<std::string_view> words;
    size_t at = 0;
    while (words.size() < wanted) {
        while (at < line.size() && is_white_space(line[at]))
            ++at;
        if (at == line.size())
            break;
        size_t end = at;
        while (end < line.size() && !is_white_space(line[end]))
            ++end;
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

bool is_callback_request(std::string_view request_line)
{
    auto words = words_of(request_line, 2);
    if (words.size() < 2 || words[0] != "GET")
        return false;
    std::string_view path = words[1].substr(0, words[1].find('?'));
    return path == "/callback";
}

// The value as sent when its decoded bytes are not text: a mangled code
// would fail at the token endpoint with a less helpful error.
static std::string decoded_value(std::string_view value)
{
    std::string decoded = url::percent_decode(value);
    if (!utf8::is_valid(decoded))
        return std::string(value);
    return decoded;
}

RedirectParams parse_redirect(std::string_view target)
{
    RedirectParams params;
    size_t question = target.find('?');
    if (question == std::string_view::npos)
        return params;
    std::string_view query = target.substr(question + 1);
    for (;;) {
        size_t amp = query.find('&');
        std::string_view pair_text = query.substr(0, amp);
        size_t equals = pair_text.find('=');
        std::string_view name = pair_text.substr(0, equals);
        std::string_view value = equals == std::string_view::npos ? std::string_view() : pair_text.substr(equals + 1);
        // Names are compared as written: RFC 6749 §4.1.2 names them in plain ASCII.
        if (name == "code")
            params.code = decoded_value(value);
        else if (name == "state")
            params.state = decoded_value(value);
        else if (name == "error")
            params.error = decoded_value(value);
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return params;
}

static std::string answer_bytes()
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(ANSWER_PAGE.size())
        + "\r\nConnection: close\r\n\r\n" + std::string(ANSWER_PAGE);
}

// Request bytes left unread when the socket is closed make the kernel reset
// the connection, and a reset can reach the browser before it has shown the
// page; what has already arrived is read and dropped first, without waiting.
static void drop_unread(int descriptor)
{
    char buffer[READ_SIZE];
    size_t dropped = 0;
    while (dropped <= REQUEST_LINE_LIMIT) {
        ssize_t got = ::recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0)
            return;
        dropped += static_cast<size_t>(got);
    }
}

static std::expected<void, OAuthError> answer(int descriptor)
{
    std::string bytes = answer_bytes();
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL: a browser that closed its end must not kill the process with SIGPIPE.
        ssize_t wrote = ::send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return std::unexpected(OAuthError::io_failure(last_error()));
        sent += static_cast<size_t>(wrote);
    }
    if (::shutdown(descriptor, SHUT_WR) != 0)
        return std::unexpected(OAuthError::io_failure(last_error()));
    drop_unread(descriptor);
    return {};
}

std::expected<ReceivedCode, OAuthError> accept_code(Listener& listener, Clock::time_point deadline,
    std::chrono::milliseconds read_timeout)
{
    for (;;) {
        auto accepted = next_connection(listener, deadline);
        if (!accepted)
            return std::unexpected(accepted.error());
        Connection connection(*accepted);

        auto read = read_request_start(connection.descriptor(), deadline, read_timeout);
        if (!read)
            return std::unexpected(read.error());
        RedirectParams params;
        std::string line = first_line(read->bytes);
        if (read->end == ReadEnd::Complete && is_callback_request(line))
            params = parse_redirect(words_of(line, 2)[1]);

        if (auto answered = answer(connection.descriptor()); !answered)
            return std::unexpected(answered.error());

        // RFC 6749 §4.1.2.1: the server reports a refusal in `error`, and
        // that outranks any code that came along.
        if (params.error)
            return std::unexpected(OAuthError::flow("authorization denied: " + *params.error));
        if (!params.code)
            continue;
        if (!params.state)
            return std::unexpected(OAuthError::flow("missing code/state in redirect"));
        return ReceivedCode { std::move(*params.code), std::move(*params.state) };
    }
}

}
