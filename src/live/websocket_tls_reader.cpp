/*
 * Instantiates the read step of TLS connections in this file.
 */
#include "live/websocket_stream_internal.h"

namespace quoll::websocket {

template void Connection<TlsStream>::read_next();

}
