# An MCP server over standard input and output that misbehaves in one way,
# for the client's tests.
#   python3 misbehaving_stdio.py MODE [LOG]
# MODE:
#   huge-answer     a tools/call answer longer than the client's 16 MiB line
#                   cap, its id written last (as servers built on JSON.stringify
#                   of {result, jsonrpc, id} do)
#   other-id        answers initialize under another id
#   other-error-id  answers initialize with an error under another id
#   not-json        writes only lines that are no JSON
#   mute            reads everything and never answers; appends "got METHOD"
#                   to LOG for each request
#   ignore-eof      serves normally but stays when its input ends; on SIGTERM
#                   appends "terminated" to LOG and leaves
import json
import signal
import sys
import time

mode = sys.argv[1]
log = sys.argv[2] if len(sys.argv) > 2 else None


def send(message):
    sys.stdout.write(json.dumps(message, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def on_term(signum, frame):
    if log:
        with open(log, "a") as out:
            out.write("terminated\n")
    sys.exit(0)


signal.signal(signal.SIGTERM, on_term)
# A client that has gone ends us quietly.
signal.signal(signal.SIGPIPE, signal.SIG_DFL)

if mode == "not-json":
    sys.stdout.write("starting up...\n")
    sys.stdout.flush()
for line in sys.stdin:
    message = json.loads(line)
    method = message.get("method")
    # Notifications, and the client's answers (to a line it could not read).
    if "id" not in message or method is None:
        continue
    ident = message["id"]
    if mode == "mute":
        with open(log, "a") as out:
            out.write("got " + method + "\n")
        continue
    if method == "initialize":
        if mode == "other-id":
            send({"jsonrpc": "2.0", "id": ident + 100, "result": {}})
            continue
        if mode == "other-error-id":
            send({"jsonrpc": "2.0", "id": ident + 100, "error": {"code": -32000, "message": "no"}})
            continue
        if mode == "not-json":
            sys.stdout.write("this is not JSON\n")
            sys.stdout.flush()
            continue
        send({"jsonrpc": "2.0", "id": ident, "result": {
            "protocolVersion": message["params"]["protocolVersion"],
            "capabilities": {"tools": {}},
            "serverInfo": {"name": "misbehaving", "version": "1"}}})
    elif method == "tools/list":
        send({"jsonrpc": "2.0", "id": ident, "result": {"tools": [
            {"name": "huge", "inputSchema": {"type": "object"}}]}})
    elif method == "tools/call":
        text = "x" * (17 * 1024 * 1024)
        sys.stdout.write('{"result":{"content":[{"type":"text","text":"' + text + '"}]},"jsonrpc":"2.0","id":'
                         + json.dumps(ident) + "}\n")
        sys.stdout.flush()
    else:
        send({"jsonrpc": "2.0", "id": ident, "error": {"code": -32601, "message": "Method not found"}})

if mode == "ignore-eof":
    while True:
        time.sleep(60)
