#pragma once

// What the MCP client tests share: waiting for a peer's log line, taking a
// call's events up to its last one, and a session disconnected at scope end.

#include "codec/codec.h"
#include "mcp/mcp_event.h"
#include "mcp/sessions.h"
#include "support/temp_folder.h"
#include "support/file_text.h"

#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quoll::mcp::test_support {

inline const std::string NODE = "/usr/bin/node";
inline const std::string PEERS = QUOLL_SOURCE_DIR "/tests/peers/node_modules/@modelcontextprotocol";

inline model::StdioTransport everything()
{
    return { .command = NODE, .args = { PEERS + "/server-everything/dist/index.js", "stdio" }, .env = {} };
}

struct Trusted {
    test::TempFolder folder { "quoll-mcp-trust" };
    mcp_trust::McpTrust trust = mcp_trust::McpTrust::load(folder.path() / "mcp-trust.json");

    const mcp_trust::McpTrust& of(const model::StdioTransport& transport)
    {
        trust.trust(*model::trust_content(transport));
        return trust;
    }
};

inline std::string read_text(const std::filesystem::path& path)
{
    return quoll::test::read_file_text(path);
}

// Readiness, not timing: waits for a line the peer must log, as long as a
// loaded machine may need to start and run a node peer.
inline bool await_log(const std::filesystem::path& path, const std::string& piece)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_text(path).find(piece) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Readiness, not timing: waits until no process has `pid` any more, not even
// a zombie (a child is reaped away from the thread that disconnected it).
inline bool await_gone(int pid)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::kill(pid, 0) != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A misbehaving stdio server made for one fault (misbehaving_stdio.py).
inline model::StdioTransport misbehaving(const std::string& mode, const std::filesystem::path& log)
{
    return { .command = "/usr/bin/python3",
        .args = { QUOLL_SOURCE_DIR "/tests/mcp/peers/misbehaving_stdio.py", mode, log.string() },
        .env = {} };
}

// The events of a call until its last one ("error" or "end") has come.
inline std::vector<McpEvent> events_until_last(event_queue::Receiver<McpEvent>& receiver)
{
    std::vector<McpEvent> events;
    McpEvent event;
    while (receiver.receive(event)) {
        events.push_back(event);
        if (event.kind == McpEventKind::End || event.kind == McpEventKind::Error)
            break;
    }
    return events;
}

inline std::vector<std::string> kinds(const std::vector<McpEvent>& events)
{
    std::vector<std::string> out;
    for (const auto& event : events)
        out.push_back(nlohmann::json(codec::to_json_value(event))["kind"].get<std::string>());
    return out;
}

struct Connected {
    std::string session;
    ~Connected() { disconnect(session); }
};

}
