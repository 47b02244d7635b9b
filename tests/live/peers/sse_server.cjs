// Server-Sent Events peer of the live-session tests, on 127.0.0.1.
//   node sse_server.cjs <port>
// Paths:
//   /echo             one event whose data is the request as JSON (method,
//                     url, raw headers, body), then the end of the response
//   /status/N         an empty answer with status N
//   /redirect         302 to /echo (keeping the query)
//   /split-utf8       "data: café" with the two bytes of "é" in two writes
//   /partial          one complete event, then half of another, then the end
//   /events?count=N&gap=MS
//                     N events "0" … "N-1", MS milliseconds apart, then the
//                     end; without count, events until the client goes away
//   /break            one event, then the connection dropped mid-body
//   /flood            65 MiB of data lines and never a blank line
//   /tagged           three events with types, ids and markup in their data
//                     ("greeting" id 1, an untyped one id 2, "note" with two
//                     data lines), then the end
const [, , portText] = process.argv;
const http = require('node:http');

function stream(response) {
  response.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  response.flushHeaders();
}

const server = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  let body = '';
  request.on('data', (chunk) => (body += chunk));
  request.on('end', () => {
    if (url.pathname === '/echo') {
      stream(response);
      const seen = { method: request.method, url: request.url, headers: request.rawHeaders, body };
      response.end(`data: ${JSON.stringify(seen)}\n\n`);
    } else if (url.pathname.startsWith('/status/')) {
      response.writeHead(Number(url.pathname.slice(8)));
      response.end();
    } else if (url.pathname === '/redirect') {
      response.writeHead(302, { location: '/echo' + url.search });
      response.end('moved');
    } else if (url.pathname === '/split-utf8') {
      stream(response);
      response.write(Buffer.from([0x64, 0x61, 0x74, 0x61, 0x3a, 0x20, 0x63, 0x61, 0x66, 0xc3]));
      setTimeout(() => response.end(Buffer.from([0xa9, 0x0a, 0x0a])), 50);
    } else if (url.pathname === '/partial') {
      stream(response);
      response.end('data: whole\n\ndata: half');
    } else if (url.pathname === '/events') {
      stream(response);
      const count = url.searchParams.has('count') ? Number(url.searchParams.get('count')) : Infinity;
      const gap = Number(url.searchParams.get('gap') || 10);
      let sent = 0;
      const timer = setInterval(() => {
        if (sent >= count) {
          clearInterval(timer);
          return response.end();
        }
        response.write(`data: ${sent++}\n\n`);
      }, gap);
      response.on('close', () => clearInterval(timer));
    } else if (url.pathname === '/tagged') {
      stream(response);
      response.end('event: greeting\nid: 1\ndata: hello\n\nid: 2\ndata: <b>not bold</b>\n\nevent: note\ndata: first\ndata: second\n\n');
    } else if (url.pathname === '/break') {
      stream(response);
      response.write('data: before\n\n');
      setTimeout(() => response.socket.destroy(), 50);
    } else if (url.pathname === '/flood') {
      stream(response);
      const line = 'data: ' + 'x'.repeat(64 * 1024 - 7) + '\n';
      let written = 0;
      const pump = () => {
        while (written < 65 * 1024 * 1024) {
          written += line.length;
          if (!response.write(line)) return response.once('drain', pump);
        }
        response.end();
      };
      response.on('error', () => {});
      pump();
    } else {
      response.writeHead(404);
      response.end();
    }
  });
});

server.listen(Number(portText), '127.0.0.1');
process.on('SIGTERM', () => process.exit(0));
