/// <reference types="node" />
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { createServer, connect } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { requestAsCode, type CodeFormat, type RenderedRequest } from '../src/lib/response/copyAsCode';

const REQUEST: RenderedRequest = {
  method: 'POST',
  url: "http://127.0.0.1:8080/anything/it's?q=a b&n=1",
  headers: [
    { key: 'Content-Type', value: 'application/json', enabled: true },
    { key: 'X-Note', value: "Bob's key" },
    { key: 'X-Off', value: 'no', enabled: false },
    { key: '', value: 'keyless' },
  ],
  body: '{"name": "O\'Brien", "path": "C:\\\\tmp"}',
};

const GOLDEN: Record<CodeFormat, string> = {
  curl: [
    "curl -X POST 'http://127.0.0.1:8080/anything/it'\\''s?q=a b&n=1' \\",
    "  -H 'Content-Type: application/json' \\",
    "  -H 'X-Note: Bob'\\''s key' \\",
    `  --data-raw '{"name": "O'\\''Brien", "path": "C:\\\\tmp"}'`,
  ].join('\n'),
  powershell: [
    '$headers = @{',
    "  'Content-Type' = 'application/json'",
    "  'X-Note' = 'Bob''s key'",
    '}',
    `Invoke-RestMethod -Uri 'http://127.0.0.1:8080/anything/it''s?q=a b&n=1' -Method POST -Headers $headers -Body '{"name": "O''Brien", "path": "C:\\\\tmp"}'`,
  ].join('\n'),
  fetch: [
    `await fetch("http://127.0.0.1:8080/anything/it's?q=a b&n=1", {`,
    '  method: "POST",',
    '  headers: {',
    '    "Content-Type": "application/json",',
    `    "X-Note": "Bob's key"`,
    '  },',
    `  body: "{\\"name\\": \\"O'Brien\\", \\"path\\": \\"C:\\\\\\\\tmp\\"}"`,
    '});',
  ].join('\n'),
  python: [
    'import requests',
    '',
    `response = requests.request("POST", "http://127.0.0.1:8080/anything/it's?q=a b&n=1", headers={"Content-Type": "application/json", "X-Note": "Bob's key"}, data="{\\"name\\": \\"O'Brien\\", \\"path\\": \\"C:\\\\\\\\tmp\\"}")`,
  ].join('\n'),
  httpie: `http POST 'http://127.0.0.1:8080/anything/it'\\''s?q=a b&n=1' 'Content-Type:application/json' 'X-Note:Bob'\\''s key' --raw '{"name": "O'\\''Brien", "path": "C:\\\\tmp"}'`,
  wget: [
    'wget --method=POST \\',
    "  --header='Content-Type: application/json' \\",
    "  --header='X-Note: Bob'\\''s key' \\",
    `  --body-data='{"name": "O'\\''Brien", "path": "C:\\\\tmp"}' \\`,
    "  'http://127.0.0.1:8080/anything/it'\\''s?q=a b&n=1'",
  ].join('\n'),
};

describe('copy as code', () => {
  it.each(Object.keys(GOLDEN) as CodeFormat[])('writes %s as the golden text', (format) => {
    expect(requestAsCode(format, REQUEST)).toBe(GOLDEN[format]);
  });

  it('leaves out the header block and the body when there are none', () => {
    const bare: RenderedRequest = { method: 'GET', url: 'http://h/x', headers: [], body: '' };
    expect(requestAsCode('curl', bare)).toBe("curl -X GET 'http://h/x'");
    expect(requestAsCode('powershell', bare)).toBe("Invoke-RestMethod -Uri 'http://h/x' -Method GET");
    expect(requestAsCode('fetch', bare)).toBe('await fetch("http://h/x", {\n  method: "GET"\n});');
    expect(requestAsCode('python', bare)).toBe('import requests\n\nresponse = requests.request("GET", "http://h/x")');
    expect(requestAsCode('httpie', bare)).toBe("http GET 'http://h/x'");
    expect(requestAsCode('wget', bare)).toBe("wget --method=GET \\\n  'http://h/x'");
  });
});

// httpbin on a free loopback port, for the whole file.
let httpbin: ChildProcess | null = null;
let base = '';

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => resolve(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

function accepts(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

beforeAll(async () => {
  const port = await freePort();
  httpbin = spawn('/usr/bin/python3', ['-c',
    "import logging; logging.getLogger('werkzeug').setLevel(logging.ERROR)\n" +
    `from httpbin import app\napp.run(host='127.0.0.1', port=${port})`], { stdio: 'ignore' });
  for (let attempt = 0; attempt < 400 && !(await accepts(port)); ++attempt) await new Promise((r) => setTimeout(r, 25));
  base = `http://127.0.0.1:${port}`;
}, 20000);

afterAll(() => {
  httpbin?.kill();
});

function runShell(script: string): Promise<string> {
  return new Promise((resolve, reject) => {
    execFile('/bin/bash', ['-c', script], { timeout: 15000 }, (error, stdout, stderr) =>
      error ? reject(new Error(`${error.message}\n${stderr}`)) : resolve(stdout));
  });
}

interface Echo {
  method: string;
  url: string;
  args: Record<string, string>;
  data: string;
  headers: Record<string, string>;
}

// What httpbin saw of the request's own parts.
function seen(echo: Echo) {
  return { method: echo.method, url: echo.url, args: echo.args, data: echo.data, note: echo.headers['X-Note'], type: echo.headers['Content-Type'] };
}

describe('the cURL text in a real shell', () => {
  it('reaches httpbin exactly as the same request sent directly', async () => {
    const request: RenderedRequest = {
      method: 'PUT',
      url: `${base}/anything/items?q=it%27s&n=1`,
      headers: [{ key: 'Content-Type', value: 'application/json' }, { key: 'X-Note', value: "Bob's \"quoted\" $HOME `key`" }],
      body: '{"name": "O\'Brien", "cost": "$5 \\\\ `x`"}',
    };
    const viaCurl = JSON.parse(await runShell(requestAsCode('curl', request) + ' --silent')) as Echo;
    const direct = (await (await fetch(request.url, {
      method: request.method,
      headers: Object.fromEntries(request.headers.map((h) => [h.key, h.value])),
      body: request.body,
    })).json()) as Echo;
    expect(seen(viaCurl)).toEqual(seen(direct));
    expect(viaCurl.data).toBe(request.body);
    expect(viaCurl.headers['X-Note']).toBe("Bob's \"quoted\" $HOME `key`");
  });
});
