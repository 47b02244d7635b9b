#pragma once

// The pure steps of opening a WebSocket connection, reached by the tests.

#include "model/key_value.h"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quoll::websocket {

// Where a ws or wss URL leads and what its handshake asks for.
struct HandshakeTarget {
    bool secure = false;
    std::string connect_host; // what the resolver gets: no brackets around an IPv6 address
    std::string port;
    std::string host_header;  // RFC 6455 §4.1: the host, and the port when it is not the default
    std::string resource;     // path and query
    std::string tls_name;     // the host as the certificate must name it
};

// The URL parsed by the WHATWG rules; the error says why it makes no
// handshake request (not a URL, or a scheme other than ws and wss).
[[nodiscard]] std::expected<HandshakeTarget, std::string> handshake_target(std::string_view url);

// The entries that go out, in order: enabled, a token for a name, and a
// value without control characters other than tab. Others are skipped
// without an error.
[[nodiscard]] std::vector<model::KeyValue> handshake_headers(const model::KeyValues& headers);

}
