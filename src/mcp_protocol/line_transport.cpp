/*
 * Carries newline-framed messages over two descriptors that it borrows and does not close. One
 * thread sits in `run`, polling the input together with a private wake-up pipe and cutting what it
 * reads into lines for the delivery callbacks, while other threads may call `write` or `close`.
 * Whatever closes the transport first stores its reason in `m_closed` and puts a byte in the pipe;
 * the reader wakes and returns that reason. `m_write_mutex` keeps output lines whole and `m_mutex`
 * guards the reason; `write` takes them in that order.
 */
#include "mcp_protocol/line_transport.h"

#include "util/os_error.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace quoll::mcp_protocol {

// Reads arrive in pieces of this size; a line may span many of them.
static constexpr size_t READ_CHUNK_BYTES = 64 * 1024;
// How much of each end of a skipped line is kept, to read its id from:
// enough for the members a message opens or closes with.
static constexpr size_t OVERSIZED_SAMPLE_BYTES = 4096;

static std::string errno_text(int error)
{
    return util::os_error_text(std::error_code(error, std::generic_category()));
}

std::expected<std::unique_ptr<LineTransport>, ProtocolError> LineTransport::create(int input_fd, int output_fd)
{
    int fds[2];
    // Non-blocking, so the wake-up write cannot stall a closing thread; close-on-exec, so a child
    // program does not inherit the pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::unexpected(ProtocolError { ProtocolError::Code::SetUp, errno_text(errno) });
    return std::unique_ptr<LineTransport>(new LineTransport(input_fd, output_fd, fds[0], fds[1]));
}

LineTransport::LineTransport(int input_fd, int output_fd, int wake_read, int wake_write)
    : m_input_fd(input_fd)
    , m_output_fd(output_fd)
    , m_wake_read(wake_read)
    , m_wake_write(wake_write)
{
}

LineTransport::~LineTransport()
{
    ::close(m_wake_read);
    ::close(m_wake_write);
}

bool LineTransport::is_closed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed.has_value();
}

void LineTransport::close_because(TransportEnd end)
{
    {
        std::lock_guard lock(m_mutex);
        // The first reason stays: a `close` that follows a failed write still lets `run` report
        // PeerEnded.
        if (m_closed)
            return;
        m_closed = std::move(end);
    }
    // Sent after `m_closed` is set, because the woken reader dereferences it. The byte is never
    // read back, so the pipe stays readable.
    char byte = 1;
    (void)!::write(m_wake_write, &byte, 1);
}

void LineTransport::close()
{
    close_because({ TransportEnd::Reason::Closed, {} });
}

std::expected<void, ProtocolError> LineTransport::write(std::string_view message)
{
    std::string line;
    line.reserve(message.size() + 1);
    line.append(message);
    line += '\n';
    // Held across the whole loop: a line may take several writes, and another thread's bytes must
    // not land between them.
    std::lock_guard write_lock(m_write_mutex);
    if (is_closed())
        return std::unexpected(ProtocolError { ProtocolError::Code::Closed, {} });
    size_t written = 0;
    // A short write resumes where it stopped: if 4 of 10 bytes went out, the next call offers the
    // 6 from offset 4.
    while (written < line.size()) {
        ssize_t got = ::write(m_output_fd, line.data() + written, line.size() - written);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Built before `close_because`, whose own write to the pipe may change errno.
            std::string reason = got < 0 ? errno_text(errno) : std::string("nothing could be written");
            // A peer that stopped reading has ended its side.
            close_because({ TransportEnd::Reason::PeerEnded, reason });
            return std::unexpected(ProtocolError { ProtocolError::Code::WriteFailed, std::move(reason) });
        }
        written += static_cast<size_t>(got);
    }
    return {};
}

namespace {

// The line being read, or the ends of one being skipped for its size.
struct LineBuffer {
    std::string pending;
    bool skipping = false;
    std::string head;
    std::string tail;

    // Called once `pending` has outgrown the limit: both samples are cut from it before its memory
    // is given up for reuse.
    void skip_from_here()
    {
        head = pending.substr(0, OVERSIZED_SAMPLE_BYTES);
        keep_tail(pending);
        pending.clear();
        skipping = true;
    }

    // Keeps a rolling sample of the last 4096 bytes. With a full tail, a piece of 100 bytes makes
    // 4196 and the oldest 100 are erased; of a 65536-byte piece only the last 4096 are appended.
    void keep_tail(std::string_view piece)
    {
        tail.append(piece.size() > OVERSIZED_SAMPLE_BYTES ? piece.substr(piece.size() - OVERSIZED_SAMPLE_BYTES) : piece);
        if (tail.size() > OVERSIZED_SAMPLE_BYTES)
            tail.erase(0, tail.size() - OVERSIZED_SAMPLE_BYTES);
    }
};

}

// Hands on every complete line in `data`; what follows the last line end
// stays pending.
static void take_lines(std::string_view data, LineBuffer& buffer, const Delivery& delivery)
{
    while (!data.empty()) {
        size_t end = data.find('\n');
        std::string_view piece = data.substr(0, end);
        if (buffer.skipping)
            buffer.keep_tail(piece);
        else
            buffer.pending.append(piece);
        // Checked after every piece, so `pending` passes the limit by one read at most. If this
        // piece also held the line end, the skip begins and finishes in the same pass.
        if (!buffer.skipping && buffer.pending.size() > MAX_LINE_BYTES)
            buffer.skip_from_here();
        if (end == std::string_view::npos)
            return;
        data.remove_prefix(end + 1);
        if (buffer.skipping) {
            buffer.skipping = false;
            if (!buffer.tail.empty() && buffer.tail.back() == '\r')
                buffer.tail.pop_back();
            delivery.oversized(buffer.head, buffer.tail);
            buffer.head.clear();
            buffer.tail.clear();
            continue;
        }
        std::string line = std::exchange(buffer.pending, {});
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines, including a bare "\r\n", are dropped here instead of being answered as
        // parse errors.
        if (line.find_first_not_of(" \t") != std::string::npos)
            delivery.message(line);
    }
}

// The buffer lives as long as this call, and a line feed alone completes a message: text still
// pending when the input ends is not delivered.
TransportEnd LineTransport::run(const Delivery& delivery)
{
    LineBuffer buffer;
    std::vector<char> chunk(READ_CHUNK_BYTES);
    // The end of our input ends the reading only: answers still owed to the
    // peer may be written after it.
    for (;;) {
        if (is_closed())
            break;
        pollfd fds[2] = { { m_input_fd, POLLIN, 0 }, { m_wake_read, POLLIN, 0 } };
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return { TransportEnd::Reason::ReadFailed, errno_text(errno) };
        // Looked at before the input, so a close takes effect even while more data is waiting.
        if (fds[1].revents != 0)
            break;
        ssize_t got = ::read(m_input_fd, chunk.data(), chunk.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            return { TransportEnd::Reason::ReadFailed, errno_text(errno) };
        if (got == 0)
            return { TransportEnd::Reason::PeerEnded, {} };
        take_lines(std::string_view(chunk.data(), static_cast<size_t>(got)), buffer, delivery);
    }
    // Both ways out of the loop follow a stored reason, so `m_closed` holds a value here.
    std::lock_guard lock(m_mutex);
    return *m_closed;
}

}
