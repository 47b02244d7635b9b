/*
 * Forwards the erased operations of the TLS layer to the real TLS stream, one call each, with the
 * handler moved along.
 */
#include "live/websocket_tls_layer_internal.h"

#include <boost/beast/websocket/ssl.hpp>

namespace quoll::websocket {

void TlsLayer::handshake(boost::asio::ssl::stream_base::handshake_type type, DoneHandler handler)
{
    m_stream.async_handshake(type, std::move(handler));
}

void TlsLayer::read_some(BufferList<boost::asio::mutable_buffer> buffers, TransferHandler handler)
{
    m_stream.async_read_some(buffers, std::move(handler));
}

void TlsLayer::write_some(BufferList<boost::asio::const_buffer> buffers, TransferHandler handler)
{
    m_stream.async_write_some(buffers, std::move(handler));
}

void TlsLayer::teardown(boost::beast::role_type role, DoneHandler handler)
{
    using boost::beast::websocket::async_teardown;
    // Unqualified, so that argument-dependent lookup can find the overload for the TLS stream;
    // m_stream is not a TlsLayer, so this does not call back into teardown.
    async_teardown(role, m_stream, std::move(handler));
}

}
