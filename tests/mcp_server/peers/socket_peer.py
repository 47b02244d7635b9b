#!/usr/bin/env python3
"""A raw peer of the agent socket for the broker's tests.

client PATH HEX HALF_CLOSE WAIT_MS
    connects, writes the bytes (given in hex), shuts down its writing side
    when HALF_CLOSE is 1, then reads until the other side closes or WAIT_MS
    pass, and prints {"received": <latin-1 text>, "eof": bool, "ms": n}.
listen PATH
    binds and listens at PATH, prints "ready" and holds every connection open
    without reading or answering until it is killed.
answer PATH HEX
    binds and listens at PATH, prints "ready"; on every connection reads one
    line, prints it, writes the bytes (given in hex) and closes the connection.
"""
import json
import os
import socket
import sys
import time


def client(path, data, half_close, wait_ms):
    started = time.monotonic()
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        sock.connect(path)
    except OSError as error:
        print(json.dumps({"connectError": error.errno}))
        return
    received = b""
    eof = False
    try:
        if data:
            sock.sendall(data)
        if half_close:
            sock.shutdown(socket.SHUT_WR)
    except (BrokenPipeError, ConnectionResetError):
        # The other side closed before it read what was sent.
        print(json.dumps({"received": "", "eof": True, "ms": int((time.monotonic() - started) * 1000)}))
        return
    deadline = started + wait_ms / 1000.0
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        sock.settimeout(left)
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            eof = True
            break
        if not chunk:
            eof = True
            break
        received += chunk
    elapsed = int((time.monotonic() - started) * 1000)
    print(json.dumps({"received": received.decode("latin-1"), "eof": eof, "ms": elapsed}))


def listen(path):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(16)
    print("ready", flush=True)
    held = []
    while True:
        connection, _ = server.accept()
        held.append(connection)


def answer(path, reply):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(16)
    print("ready", flush=True)
    while True:
        connection, _ = server.accept()
        line = b""
        while not line.endswith(b"\n"):
            chunk = connection.recv(1)
            if not chunk:
                break
            line += chunk
        print(line.decode("latin-1"), end="", flush=True)
        connection.sendall(reply)
        connection.close()


if __name__ == "__main__":
    if sys.argv[1] == "client":
        client(sys.argv[2], bytes.fromhex(sys.argv[3]), sys.argv[4] == "1", int(sys.argv[5]))
    elif sys.argv[1] == "listen":
        listen(sys.argv[2])
    elif sys.argv[1] == "answer":
        answer(sys.argv[2], bytes.fromhex(sys.argv[3]))
