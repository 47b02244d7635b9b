#pragma once

// What a saved request of protocol "mcp" needs to call a tool on an MCP
// server. The store only keeps it: it reads, checks and changes no field, and
// moves no secret out of it.

#include "codec/record.h"
#include "model/key_value.h"

#include <string>
#include <vector>

namespace quoll::store {

struct McpConfig {
    // "stdio" (start `command`) or "http" (the request's own url, headers and
    // TLS); any other text is kept as it is.
    std::string transport;
    std::string command;
    std::vector<std::string> args;
    model::KeyValues env; // the started program's environment
    std::string tool;
    std::string arguments; // the tool's arguments as JSON text

    bool operator==(const McpConfig&) const = default;
};

}

// No key is required and every key is always written.
template <>
struct quoll::codec::Record<quoll::store::McpConfig> {
    using T = quoll::store::McpConfig;
    static constexpr std::string_view name = "McpConfig";
    static constexpr auto fields = std::tuple {
        field("transport", &T::transport),
        field("command", &T::command),
        field("args", &T::args),
        field("env", &T::env),
        field("tool", &T::tool),
        field("arguments", &T::arguments),
    };
};
QUOLL_CODEC_DECLARE(quoll::store::McpConfig);
