#pragma once

// A loopback HTTP server that misbehaves on purpose, for the engine's and the
// command line's tests of what a client must survive. Written against the
// socket directly (Python's http.server only parses the request), so every
// byte of each answer is the test's own:
//   /trailers         a chunked answer whose trailer holds a field and a Set-Cookie
//   /cookies          echoes the Cookie header it received
//   /gzip-zeros?mib=N N MiB of zeros, gzip-encoded (1 GiB compresses to about 1 MiB)
//   /endless          plain bytes that never end
//   /long-header?kb=N one header line of N KiB
//   /head-length      a HEAD answer announcing a body of 10 bytes (and sending none)
//   anything else     records the request (line, headers, body) and answers 200
//   /last             the recorded request: "METHOD PATH\n", "name: value\n" lines, "\n", body

#include "engine/peer.h"

#include <string>

namespace quoll::test {

constexpr std::string_view HOSTILE_PEER_SCRIPT = R"PY(
import socketserver, sys, threading, zlib
from http.server import BaseHTTPRequestHandler
from urllib.parse import urlsplit, parse_qs

last = [b""]
lock = threading.Lock()
MIB = 1 << 20

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def raw(self, data):
        self.wfile.write(data)

    def head_lines(self, status, headers):
        text = "HTTP/1.1 %s\r\n" % status
        for name, value in headers:
            text += "%s: %s\r\n" % (name, value)
        self.raw(text.encode("latin-1") + b"\r\n")

    def answer(self, body, headers=()):
        self.head_lines("200 OK", [("Content-Length", str(len(body)))] + list(headers))
        if self.command != "HEAD":
            self.raw(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        if url.path == "/trailers":
            self.head_lines("200 OK", [("Transfer-Encoding", "chunked"), ("Trailer", "X-Trailer, Set-Cookie"),
                                       ("X-Head", "h"), ("Set-Cookie", "head=1; Path=/")])
            self.raw(b"5\r\nhello\r\n0\r\nX-Trailer: t\r\nSet-Cookie: trailer=1; Path=/\r\n\r\n")
        elif url.path == "/cookies":
            self.answer(self.headers.get("Cookie", "").encode())
        elif url.path == "/gzip-zeros":
            self.head_lines("200 OK", [("Content-Encoding", "gzip"), ("Transfer-Encoding", "chunked"),
                                       ("Content-Type", "application/octet-stream")])
            packer = zlib.compressobj(9, zlib.DEFLATED, 31)
            zeros = bytes(MIB)
            try:
                for _ in range(int(query["mib"][0])):
                    self.chunk(packer.compress(zeros))
                self.chunk(packer.flush())
                self.raw(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif url.path == "/endless":
            self.head_lines("200 OK", [("Transfer-Encoding", "chunked")])
            block = b"x" * MIB
            try:
                while True:
                    self.chunk(block)
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif url.path == "/long-header":
            self.answer(b"ok", [("X-Long", "v" * (int(query["kb"][0]) * 1024))])
        elif url.path == "/head-length":
            self.head_lines("200 OK", [("Content-Length", "10")])
            if self.command != "HEAD":
                self.raw(b"0123456789")
        elif url.path == "/last":
            with lock:
                self.answer(last[0])
        else:
            record = ("%s %s\n" % (self.command, self.path)).encode()
            for name, value in self.headers.items():
                record += ("%s: %s\n" % (name.lower(), value)).encode("latin-1")
            with lock:
                last[0] = record + b"\n" + body
            self.answer(b"recorded")

    def chunk(self, data):
        if data:
            self.raw(b"%x\r\n" % len(data) + data + b"\r\n")

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = handle_any

class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that hangs up on an endless answer is the point of the test

Server(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
)PY";

inline Peer start_hostile_peer()
{
    int port = free_port();
    return Peer({ "/usr/bin/python3", "-c", std::string(HOSTILE_PEER_SCRIPT), std::to_string(port) }, port);
}

}
