// An MCP server over standard input and output with behaviour the
// reference server lacks, built on the SDK's stdio transport:
//   node fixture_server.mjs <sdk folder> <mode> <log file>
// modes: "pages" (no server info; tools over three pages; resources whose
// second page fails; prompts that fail), "repeat" (tools/list hands out the
// same cursor forever), "tools-error" (tools/list fails), "bare" (announces
// nothing). Received cancellations are appended to the log file.
import { appendFileSync, readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const [sdk, mode, log] = process.argv.slice(2);
const { StdioServerTransport } = await import(pathToFileURL(`${sdk}/dist/esm/server/stdio.js`).href);
const transport = new StdioServerTransport();

const answer = (id, result) => transport.send({ jsonrpc: '2.0', id, result });
const fail = (id, code, message) => transport.send({ jsonrpc: '2.0', id, error: { code, message } });
const tool = (name) => ({ name, inputSchema: { type: 'object', properties: { z: { type: 'string' }, a: { type: 'number' } } } });
const tools = {
  undefined: { tools: [tool('one'), { ...tool('two'), description: 'second' }], nextCursor: 'p2' },
  p2: { tools: [tool('three')], nextCursor: 'p3' },
  p3: { tools: [tool('hang'), tool('notify'), tool('fails'), tool('fds')] },
};

transport.onmessage = async (message) => {
  const { id, method, params } = message;
  if (method === 'initialize') {
    const capabilities = mode === 'bare' ? {} : { tools: {}, resources: {}, prompts: {} };
    const result = { protocolVersion: params.protocolVersion, capabilities };
    if (mode !== 'pages') result.serverInfo = { name: 'fixture', version: '1.2.3' };
    return answer(id, result);
  }
  if (method === 'notifications/cancelled') {
    appendFileSync(log, `cancelled ${JSON.stringify(params.requestId)} ${params.reason}\n`);
    return;
  }
  if (method === 'tools/list') {
    appendFileSync(log, `tools/list ${params?.cursor ?? ''}\n`);
    if (mode === 'tools-error') return fail(id, -32001, 'no tools today');
    if (mode === 'repeat') return answer(id, { tools: [tool('again')], nextCursor: 'same' });
    return answer(id, tools[params?.cursor]);
  }
  if (method === 'resources/list') {
    if (params?.cursor) return fail(id, -32002, 'page gone');
    return answer(id, { resources: [{ uri: 'file:///a', name: 'a' }], nextCursor: 'r2' });
  }
  if (method === 'prompts/list') return fail(id, -32003, 'no prompts');
  if (method === 'tools/call') {
    const token = params._meta?.progressToken;
    switch (params.name) {
      case 'hang':
        appendFileSync(log, `hang ${JSON.stringify(id)}\n`);
        return;
      case 'notify':
        await transport.send({ jsonrpc: '2.0', method: 'notifications/progress', params: { progressToken: token, progress: 3 } });
        await transport.send({ jsonrpc: '2.0', method: 'notifications/message', params: { level: 'warning', data: { b: 1, a: [2] } } });
        return answer(id, { content: [{ type: 'text', text: JSON.stringify(params.arguments ?? null) }] });
      case 'fails':
        return answer(id, { content: [{ type: 'text', text: 'bad' }], isError: true });
      case 'fds':
        return answer(id, { content: [{ type: 'text', text: JSON.stringify({ pid: process.pid, sid: Number(readFileSync('/proc/self/stat', 'utf8').split(') ')[1].split(' ')[3]), fds: readdirSync('/proc/self/fd').map((fd) => { try { return readlinkSync(`/proc/self/fd/${fd}`); } catch { return ''; } }) }) }] });
    }
    return fail(id, -32602, 'unknown tool');
  }
  if (id !== undefined) fail(id, -32601, 'Method not found');
};
await transport.start();
