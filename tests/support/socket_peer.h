#pragma once

// The raw socket peer the agent-socket tests drive: a Python client that
// sends the bytes it is given in hex, so tests can send anything at all.

#include <string>
#include <string_view>

namespace quoll::test {

inline const std::string SOCKET_PEER = QUOLL_SOURCE_DIR "/tests/mcp_server/peers/socket_peer.py";

inline std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}
