# A peer that stays silent where a WebSocket (or HTTP) client waits for it.
#   python3 silent_ws.py PORT MODE LOG
# MODE:
#   no-close-answer  completes the WebSocket opening handshake, then reads and
#                    ignores everything: it never answers a close frame
#   no-answer        accepts connections and never answers anything; appends
#                    "request" to LOG when a request's first bytes arrive
import base64
import hashlib
import socket
import sys
import threading

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def serve(connection):
    if mode == "no-answer":
        if connection.recv(65536):
            with open(log, "a") as out:
                out.write("request\n")
        while connection.recv(65536):
            pass
        return
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = connection.recv(4096)
        if not chunk:
            return
        head += chunk
    key = b""
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"sec-websocket-key:"):
            key = line.split(b":", 1)[1].strip()
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    connection.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    while connection.recv(65536):
        pass


mode = sys.argv[2]
log = sys.argv[3]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen()
while True:
    accepted, _ = server.accept()
    threading.Thread(target=serve, args=(accepted,), daemon=True).start()
