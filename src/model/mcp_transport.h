#pragma once

// How the user interface describes an MCP server to reach: a command started
// as a child process and spoken to over its standard input and output, or an
// address spoken to over streamable HTTP. Read from command arguments only,
// never written; nothing is trimmed or dropped on reading.
//
// A child-process server runs only after the user enabled its exact command
// line, identified by its trust content: the command table shows that text
// for review and the MCP client checks it before it starts anything.

#include "codec/record.h"
#include "model/key_value.h"
#include "model/tls.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quoll::model {

struct StdioTransport {
    std::string command;
    std::vector<std::string> args;
    KeyValues env; // entries that are disabled or have no key are not passed on

    bool operator==(const StdioTransport&) const = default;
};

struct HttpTransport {
    std::string url;
    KeyValues headers;
    TlsConfig tls;

    bool operator==(const HttpTransport&) const = default;
};

using McpTransport = std::variant<StdioTransport, HttpTransport>;

// The text that identifies a child-process command line, or nothing for an
// HTTP transport: the compact JSON object {"args":[...],"command":"...",
// "env":[[key,value],...]} with the arguments unchanged, the command trimmed
// of Unicode White_Space, and the enabled entries with a key, in order. The
// trust store keeps digests of these bytes, so the form must never change.
[[nodiscard]] std::optional<std::string> trust_content(const McpTransport& transport);

}

template <>
struct quoll::codec::Record<quoll::model::StdioTransport> {
    using T = quoll::model::StdioTransport;
    static constexpr std::string_view name = "McpTransport::Stdio";
    static constexpr std::string_view tag = "stdio";
    static constexpr auto fields = std::tuple {
        field("command", &T::command).required(),
        field("args", &T::args),
        field("env", &T::env),
    };
};

template <>
struct quoll::codec::Record<quoll::model::HttpTransport> {
    using T = quoll::model::HttpTransport;
    static constexpr std::string_view name = "McpTransport::Http";
    static constexpr std::string_view tag = "http";
    static constexpr auto fields = std::tuple {
        field("url", &T::url).required(),
        field("headers", &T::headers),
        field("tls", &T::tls),
    };
};

template <>
struct quoll::codec::Union<quoll::model::McpTransport> {
    static constexpr std::string_view name = "McpTransport";
    static constexpr std::string_view tag_key = "transport";
};
QUOLL_CODEC_DECLARE(quoll::model::McpTransport);
