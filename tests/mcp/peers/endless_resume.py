# A streamable HTTP MCP server whose tool call never answers: the POST's
# event stream, and every stream taken up again after it, gives an event id
# and "retry: 10" and ends. Each GET that takes a stream up is logged as
# "resume".
#   python3 endless_resume.py PORT LOG
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

port = int(sys.argv[1])
log = sys.argv[2]
BROKEN_STREAM = b"id: e1\nretry: 10\n\n"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", content_type="application/json", close=False):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Mcp-Session-Id", "s1")
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        message = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        method = message.get("method")
        if "id" not in message:
            return self.reply(202)
        if method == "initialize":
            result = {"protocolVersion": message["params"]["protocolVersion"], "capabilities": {"tools": {}},
                      "serverInfo": {"name": "endless", "version": "1"}}
        elif method == "tools/list":
            result = {"tools": [{"name": "never", "inputSchema": {"type": "object"}}]}
        else:
            return self.reply(200, BROKEN_STREAM, "text/event-stream", close=True)
        self.reply(200, json.dumps({"jsonrpc": "2.0", "id": message["id"], "result": result}).encode())

    def do_GET(self):
        if not self.headers.get("Last-Event-ID"):
            return self.reply(405)
        with open(log, "a") as out:
            out.write("resume\n")
        self.reply(200, BROKEN_STREAM, "text/event-stream", close=True)

    def do_DELETE(self):
        self.reply(200)


ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
