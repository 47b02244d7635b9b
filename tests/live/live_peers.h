#pragma once

// The real peers of the live-session tests: the npm `ws` server and a small
// Node SSE server, on 127.0.0.1 at free ports, plus a way to read a
// session's whole event history off its queue.

#include "../engine/peer.h"
#include "../engine/pki.h"
#include "codec/codec.h"
#include "live/sse_event.h"
#include "live/websocket.h"
#include "util/event_queue.h"

#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quoll::test {

inline std::string live_peer_script(const std::string& name)
{
    return QUOLL_SOURCE_DIR "/tests/live/peers/" + name;
}

// The npm `ws` package's server; wss when `pki` is given, with its
// certificate `name` ("server" covers 127.0.0.1 and localhost, "other"
// only other.test), signed by its CA.
struct WsServer {
    TempFolder folder { "quoll-ws-peer" };
    std::filesystem::path log = folder.write("server.log", "");
    std::optional<Peer> peer;

    explicit WsServer(const Pki* pki = nullptr, const std::string& name = "server")
    {
        int port = free_port();
        std::vector<std::string> argv { "/usr/bin/node", live_peer_script("ws_server.cjs"),
            QUOLL_SOURCE_DIR "/tests/peers/node_modules/ws", std::to_string(port), log.string() };
        if (pki) {
            argv.push_back(pki->path(name + ".pem").string());
            argv.push_back(pki->path(name + ".key").string());
        }
        peer.emplace(std::move(argv), port);
    }

    std::string url(const std::string& scheme, const std::string& path = "/") const
    {
        return peer->url(scheme, "127.0.0.1", path);
    }

    // The log's lines so far.
    std::vector<std::string> log_lines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(read_file_text(log));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Waits until the log holds `line`, for as long as a peer may take to
    // start; false when it never came.
    bool await_log_line(const std::string& line) const
    {
        for (int attempt = 0; attempt < PEER_START_ATTEMPTS; ++attempt) {
            for (const auto& seen : log_lines())
                if (seen == line)
                    return true;
            std::this_thread::sleep_for(PEER_START_PAUSE);
        }
        return false;
    }
};

// A peer that stays silent where a client waits for it (silent_ws.py):
// "no-answer" never answers a request, "no-close-answer" opens WebSocket
// connections but never answers a close frame.
struct SilentPeer {
    TempFolder folder { "quoll-silent-peer" };
    std::filesystem::path log = folder.write("peer.log", "");
    std::optional<Peer> peer;

    explicit SilentPeer(const std::string& mode)
    {
        int port = free_port();
        peer.emplace(std::vector<std::string> { "/usr/bin/python3", live_peer_script("silent_ws.py"),
                         std::to_string(port), mode, log.string() },
            port);
    }

    std::string url(const std::string& scheme, const std::string& path = "/") const
    {
        return peer->url(scheme, "127.0.0.1", path);
    }

    // Waits until a request has reached the peer; false when none came
    // within the time a peer may take to start.
    bool await_request() const
    {
        for (int attempt = 0; attempt < PEER_START_ATTEMPTS; ++attempt) {
            if (read_file_text(log).find("request") != std::string::npos)
                return true;
            std::this_thread::sleep_for(PEER_START_PAUSE);
        }
        return false;
    }
};

struct SseServer {
    std::optional<Peer> peer;

    SseServer()
    {
        int port = free_port();
        peer.emplace(std::vector<std::string> { "/usr/bin/node", live_peer_script("sse_server.cjs"),
                         std::to_string(port) },
            port);
    }

    std::string url(const std::string& path) const { return peer->url("http", "127.0.0.1", path); }
};

// The next event, or nothing once the queue has closed empty.
template <class Event>
std::optional<Event> next_event(event_queue::Receiver<Event>& events)
{
    Event event;
    if (!events.receive(event))
        return std::nullopt;
    return event;
}

// Every event until the queue closes: the whole history of a session that
// has ended or is about to.
template <class Event>
std::vector<Event> drain_until_closed(event_queue::Receiver<Event>& events)
{
    std::vector<Event> all;
    while (auto event = next_event(events))
        all.push_back(std::move(*event));
    return all;
}

// Waits for the next event and hands back its kind and data.
template <class Event>
Event expect_event(event_queue::Receiver<Event>& events)
{
    auto event = next_event(events);
    if (!event)
        throw std::runtime_error("the event queue closed early");
    return *event;
}

}

// Failures show events as the front end would receive them.
namespace quoll::websocket {
inline void PrintTo(const WsEvent& event, std::ostream* out)
{
    *out << codec::to_json_compact(event);
}
}
namespace quoll::sse {
inline void PrintTo(const SseEvent& event, std::ostream* out)
{
    *out << codec::to_json_compact(event);
}
}
