#pragma once

// The TLS stream under a secure WebSocket connection, reached through
// operations that are not templates. The WebSocket library expands the
// operations of the stream beneath it once for every operation of its own
// that reads or writes; over TLS that meant the TLS and TCP layers' reads and
// writes anew in every file that opens or runs a secure connection, the
// longest files of the build to compile. Here they are compiled once, in
// websocket_tls_layer.cpp, for a handler of one type; each operation costs
// one allocation more, nothing next to the encryption it runs.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <memory>
#include <utility>

namespace quoll::websocket {

// A completion handler of any type behind one type. The handler's executor
// and cancellation slot go with it, so that the layers beneath complete it
// where and as they would have completed the handler itself. Asio's own
// any_completion_handler (Boost 1.81) cannot serve: the executor it gives
// lacks the never-blocking property that post() requires, and the TLS
// stream's handshake and shutdown post their handlers.
template <class... Results>
class ErasedHandler {
public:
    using executor_type = boost::asio::any_io_executor;
    using cancellation_slot_type = boost::asio::cancellation_slot;

    template <class Handler>
    ErasedHandler(Handler handler, const executor_type& fallback)
        : m_executor(boost::asio::get_associated_executor(handler, fallback))
        , m_slot(boost::asio::get_associated_cancellation_slot(handler))
        , m_handler(std::make_unique<Holder<Handler>>(std::move(handler)))
    {
    }

    executor_type get_executor() const noexcept { return m_executor; }
    cancellation_slot_type get_cancellation_slot() const noexcept { return m_slot; }

    void operator()(Results... results) { m_handler.release()->call(std::move(results)...); }

private:
    struct Callable {
        virtual ~Callable() = default;
        // Frees the holder, then calls the handler: Asio asks that an
        // operation's memory be freed before its handler runs, so that the
        // handler can start the next operation in it.
        virtual void call(Results... results) = 0;
    };

    template <class Handler>
    struct Holder final : Callable {
        explicit Holder(Handler handler)
            : handler(std::move(handler))
        {
        }
        void call(Results... results) override
        {
            Handler local = std::move(handler);
            delete this;
            std::move(local)(std::move(results)...);
        }
        Handler handler;
    };

    executor_type m_executor;
    cancellation_slot_type m_slot;
    std::unique_ptr<Callable> m_handler;
};

class TlsLayer {
public:
    using next_layer_type = boost::beast::ssl_stream<boost::beast::tcp_stream>;
    using executor_type = next_layer_type::executor_type;

    TlsLayer(const executor_type& executor, boost::asio::ssl::context& context)
        : m_stream(executor, context)
    {
    }

    executor_type get_executor() noexcept { return m_stream.get_executor(); }
    // The TLS stream, whose own next layer is the TCP stream.
    next_layer_type& next_layer() noexcept { return m_stream; }
    const next_layer_type& next_layer() const noexcept { return m_stream; }
    SSL* native_handle() noexcept { return m_stream.native_handle(); }

    template <class Handler>
    void async_handshake(boost::asio::ssl::stream_base::handshake_type type, Handler&& handler)
    {
        handshake(type, DoneHandler(std::forward<Handler>(handler), get_executor()));
    }

    template <class MutableBufferSequence, class Handler>
    void async_read_some(const MutableBufferSequence& buffers, Handler&& handler)
    {
        read_some(list_of<boost::asio::mutable_buffer>(buffers),
            TransferHandler(std::forward<Handler>(handler), get_executor()));
    }

    template <class ConstBufferSequence, class Handler>
    void async_write_some(const ConstBufferSequence& buffers, Handler&& handler)
    {
        write_some(list_of<boost::asio::const_buffer>(buffers),
            TransferHandler(std::forward<Handler>(handler), get_executor()));
    }

    // The WebSocket library's closing step for this stream, found by
    // argument-dependent lookup: the TLS stream's own (its close_notify, then
    // the TCP connection's shutdown).
    template <class Handler>
    friend void async_teardown(boost::beast::role_type role, TlsLayer& layer, Handler&& handler)
    {
        layer.teardown(role, DoneHandler(std::forward<Handler>(handler), layer.get_executor()));
    }

private:
    using DoneHandler = ErasedHandler<boost::system::error_code>;
    using TransferHandler = ErasedHandler<boost::system::error_code, std::size_t>;
    // The caller's buffers as they are, so that the layers beneath read and
    // write exactly what they would have from the caller's own sequence; a
    // sequence of more buffers than fit inline takes an allocation.
    template <class Buffer>
    using BufferList = boost::container::small_vector<Buffer, 8>;

    template <class Buffer, class Sequence>
    static BufferList<Buffer> list_of(const Sequence& buffers)
    {
        return BufferList<Buffer>(boost::asio::buffer_sequence_begin(buffers), boost::asio::buffer_sequence_end(buffers));
    }

    void handshake(boost::asio::ssl::stream_base::handshake_type type, DoneHandler handler);
    void read_some(BufferList<boost::asio::mutable_buffer> buffers, TransferHandler handler);
    void write_some(BufferList<boost::asio::const_buffer> buffers, TransferHandler handler);
    void teardown(boost::beast::role_type role, DoneHandler handler);

    next_layer_type m_stream;
};

}
