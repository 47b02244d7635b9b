// MCP servers over streamable HTTP on 127.0.0.1, built on the SDK's server
// transport, one server per session:
//   node http_server.mjs <node_modules folder> <port> <log file> [json] [tls <cert> <key> [<client CA>]]
// "/everything" serves the reference server; "/fixture" a small server with
// the tools "notify" (progress, a log message, then its arguments back),
// "hang" (answers never; logs its cancellation) and "forget" (the server
// forgets the session, so later requests get 404); over the session's own
// event stream (GET), "announce" sends two log messages and pings the client,
// "drop-listen" sends one, closes that stream, sends two more and pings, and
// "drop-post" sends progress on its answer's stream, closes it, then logs
// and answers ("resumable" keeps every event for replay after Last-Event-ID).
// "json" answers with JSON bodies instead of event streams; "badsid" hands
// out a session id with a space in it; "noget" answers the GET with 405;
// "refusenotice" refuses the initialized notification. Every HTTP request is
// logged as a JSON line with the headers the tests look at, and each event
// stream the server opens for a GET as a "listening" line.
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
const resumable = options.includes('resumable');
const noGet = options.includes('noget');
const refuseNotice = options.includes('refusenotice');

// Events in the order they were stored, ids counting up, so a replay after
// an id gives exactly the later events of that id's stream.
class EventStore {
  constructor() { this.events = []; }
  async storeEvent(streamId, message) {
    const id = String(this.events.length + 1);
    this.events.push({ id, streamId, message });
    return id;
  }
  async getStreamIdForEventId(id) { return this.events.find((e) => e.id === id)?.streamId; }
  async replayEventsAfter(lastEventId, { send }) {
    const at = this.events.findIndex((e) => e.id === lastEventId);
    const { streamId } = this.events[at];
    for (const e of this.events.slice(at + 1)) if (e.streamId === streamId) await send(e.id, e.message);
    return streamId;
  }
}
const record = (entry) => appendFileSync(log, JSON.stringify(entry) + '\n');
const sessions = new Map(); // session id -> transport

function fixture(forget) {
  const server = new Server({ name: 'http-fixture', version: '0.0.1' }, { capabilities: { tools: {}, logging: {} } });
  const tool = (name) => ({ name, inputSchema: { type: 'object' } });
  const names = ['notify', 'hang', 'forget', 'announce', 'drop-listen', 'drop-post'];
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: names.map(tool) }));
  const outside = (data) => server.notification({ method: 'notifications/message', params: { level: 'info', data } });
  const ping = async () => { await server.ping(); record({ pinged: true }); };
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
      // The ping comes after the messages on the same stream: once the
      // client has answered it, it has had them all.
      case 'announce':
        await outside('outside 1');
        await outside('outside 2');
        await ping();
        return text('announced');
      case 'drop-listen':
        await outside('before the drop');
        extra.closeStandaloneSSEStream();
        await outside('during the drop 1');
        await outside('during the drop 2');
        await ping();
        return text('listened');
      case 'drop-post':
        await extra.sendNotification({ method: 'notifications/progress', params: { progressToken: request.params._meta?.progressToken, progress: 1 } });
        extra.closeSSEStream();
        await extra.sendNotification({ method: 'notifications/message', params: { level: 'info', data: 'after the drop' } });
        return text('resumed');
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
    agent: h['user-agent'] ?? null, custom: h['x-custom'] ?? null, other: h['x-other'] ?? null, last: h['last-event-id'] ?? null });
  if (noGet && request.method === 'GET') {
    response.writeHead(405, { allow: 'POST, DELETE' });
    return response.end();
  }
  if (refuseNotice && parsed?.method === 'notifications/initialized') {
    response.writeHead(400, { 'content-type': 'application/json' });
    return response.end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32600, message: 'not today' }, id: null }));
  }
  const sid = h['mcp-session-id'];
  if (request.method === 'GET') {
    // The transport maps the session's stream before it answers, so from
    // this line on the server's own messages go down this stream.
    const writeHead = response.writeHead.bind(response);
    response.writeHead = (status, ...rest) => {
      if (status === 200) record({ listening: sid, last: h['last-event-id'] ?? null });
      return writeHead(status, ...rest);
    };
  }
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
    ...(resumable ? { eventStore: new EventStore(), retryInterval: 100 } : {}),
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
