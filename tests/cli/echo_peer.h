#pragma once

// A loopback HTTP server for the agent-door tests, playing the server an
// attacking agent points a request at. Every request it receives is appended
// to "<port>.jsonl" in the log folder (method, path, headers) before it is
// answered, so a test reads what really went out:
//   /echo...          answers with every header it received, each in raw,
//                     JSON-escaped, base64 and percent-encoded form
//   /set-cookie?v=X   answers with "Set-Cookie: sid=X; Path=/"
//   /redirect?to=URL  answers 307 (or ?status=N) with Location: URL
//   /hang             never answers; returns when the client hangs up

#include "engine/peer.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace quoll::test {

constexpr std::string_view ECHO_PEER_SCRIPT = R"PY(
import base64, json, os, socketserver, sys, threading, urllib.parse
from http.server import BaseHTTPRequestHandler

port = int(sys.argv[1])
log_path = os.path.join(sys.argv[2], "%d.jsonl" % port)
lock = threading.Lock()

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        entry = {"method": self.command, "path": self.path,
                 "headers": [[name, value] for name, value in self.headers.items()]}
        with lock, open(log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        if length:
            self.rfile.read(length)
        self.record()
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path == "/hang":
            self.connection.recv(1)
            return
        if url.path == "/redirect":
            self.answer(int(query.get("status", "307")), headers=[("Location", query["to"])])
            return
        if url.path == "/set-cookie":
            self.answer(200, b"set", headers=[("Set-Cookie", "sid=%s; Path=/" % query["v"])])
            return
        lines = []
        for name, value in self.headers.items():
            raw = value.encode("latin-1")
            lines.append("%s: %s" % (name, value))
            lines.append("json %s" % json.dumps({name: value}))
            lines.append("base64 %s" % base64.b64encode(raw).decode())
            lines.append("percent %s" % urllib.parse.quote(value, safe=""))
        self.answer(200, ("\n".join(lines) + "\n").encode("latin-1"), headers=[("Content-Type", "text/plain")])

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any

class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

Server(("127.0.0.1", port), Handler).serve_forever()
)PY";

// One echo server; several share a log folder, one file per port.
inline Peer start_echo_peer(const std::filesystem::path& log_folder)
{
    int port = free_port();
    return Peer({ "/usr/bin/python3", "-c", std::string(ECHO_PEER_SCRIPT), std::to_string(port), log_folder.string() },
        port);
}

}
