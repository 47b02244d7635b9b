// MCP servers over streamable HTTP on 127.0.0.1, built on the SDK's server
// transport, one server per session:
//   node http_server.mjs <node_modules folder> <port> <log file> [json] [tls <cert> <key> [<client CA>]]
// "/everything" serves the reference server; "/fixture" a small server with
// the tools "notify" (progress, a log message, then its arguments back),
// "hang" (answers never; logs its cancellation) and "forget" (the server
// forgets the session, so later requests get 404). "json" answers with JSON
// bodies instead of event streams; "badsid" hands out a session id with a
// space in it. Every HTTP request is logged as a JSON
// line with the headers the tests look at.
import { appendFileSync, readFileSync } from 'node:fs';
import { randomUUID } from 'node:crypto';
import http from 'node:http';
import https from 'node:https';
import { pathToFileURL } from 'node:url';

const [modules, port, log, ...options] = process.argv.slice(2);
const load = (path) => import(pathToFileURL(`${modules}/${path}`).href);
const { StreamableHTTPServerTransport } = await load('@modelcontextprotocol/sdk/dist/esm/server/streamableHttp.js');
const { Server } = await load('@modelcontextprotocol/sdk/dist/esm/server/index.js');
const { ListToolsRequestSchema, CallToolRequestSchema } = await load('@modelcontextprotocol/sdk/dist/esm/types.js');
const { createServer: createEverything } = await load('@modelcontextprotocol/server-everything/dist/server/index.js');

const json = options.includes('json');
const badSession = options.includes('badsid');
const record = (entry) => appendFileSync(log, JSON.stringify(entry) + '\n');
const sessions = new Map(); // session id -> transport

function fixture(forget) {
  const server = new Server({ name: 'http-fixture', version: '0.0.1' }, { capabilities: { tools: {}, logging: {} } });
  const tool = (name) => ({ name, inputSchema: { type: 'object' } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: [tool('notify'), tool('hang'), tool('forget')] }));
  server.setRequestHandler(CallToolRequestSchema, async (request, extra) => {
    const text = (value) => ({ content: [{ type: 'text', text: value }] });
    switch (request.params.name) {
      case 'notify':
        await extra.sendNotification({ method: 'notifications/progress', params: { progressToken: request.params._meta?.progressToken, progress: 1, total: 2 } });
        await extra.sendNotification({ method: 'notifications/message', params: { level: 'info', data: 'half way' } });
        return text(JSON.stringify(request.params.arguments ?? null));
      case 'hang':
        record({ hang: extra.requestId });
        await new Promise((resolve) => extra.signal.addEventListener('abort', resolve));
        record({ aborted: extra.requestId, reason: String(extra.signal.reason) });
        return text('too late');
      case 'forget':
        forget();
        return text('forgotten');
    }
    throw new Error('unknown tool');
  });
  return { server, cleanup: () => {} };
}

async function body(request) {
  const chunks = [];
  for await (const chunk of request) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString('utf8');
  return text ? JSON.parse(text) : undefined;
}

async function handle(request, response) {
  const path = new URL(request.url, 'http://x').pathname;
  const parsed = request.method === 'POST' ? await body(request) : undefined;
  const h = request.headers;
  record({ method: request.method, path, rpc: parsed?.method ?? (parsed ? 'response' : null), sid: h['mcp-session-id'] ?? null,
    version: h['mcp-protocol-version'] ?? null, accept: h.accept ?? null, type: h['content-type'] ?? null,
    agent: h['user-agent'] ?? null, custom: h['x-custom'] ?? null, other: h['x-other'] ?? null });
  const sid = h['mcp-session-id'];
  if (sid) {
    const transport = sessions.get(sid);
    if (!transport) {
      response.writeHead(404, { 'content-type': 'application/json' });
      return response.end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32001, message: 'Session not found' }, id: null }));
    }
    return transport.handleRequest(request, response, parsed);
  }
  let transport;
  const { server, cleanup } = path === '/everything' ? createEverything() : fixture(() => sessions.delete(transport.sessionId));
  transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => (badSession ? `bad ${randomUUID()}` : randomUUID()),
    enableJsonResponse: json,
    onsessioninitialized: (id) => sessions.set(id, transport),
    onsessionclosed: (id) => { record({ closed: id }); sessions.delete(id); cleanup(id); },
  });
  await server.connect(transport);
  await transport.handleRequest(request, response, parsed);
}

const serve = (request, response) => handle(request, response).catch((error) => {
  if (!response.headersSent) response.writeHead(500);
  response.end(String(error));
});
const tls = options.indexOf('tls');
const listener = tls < 0
  ? http.createServer(serve)
  : https.createServer({
    cert: readFileSync(options[tls + 1]),
    key: readFileSync(options[tls + 2]),
    ...(options[tls + 3] ? { ca: readFileSync(options[tls + 3]), requestCert: true, rejectUnauthorized: true } : {}),
  }, serve);
listener.listen(Number(port), '127.0.0.1');
