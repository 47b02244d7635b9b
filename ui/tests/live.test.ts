import { describe, expect, it } from 'vitest';
import { joinArgs, splitArgs } from '../src/lib/live/args';
import { grpcDraft, mcpDraft } from '../src/lib/live/config';
import {
  argumentsTemplate, connectedText, grpcErrorText, includeFolders, logLineText, methodKind, progressText, toolResultText,
} from '../src/lib/live/format';
import { LineRing, copyText, droppedNote } from '../src/lib/live/logBuffer';
import { comparisonForm, fromStored, sameComparison, saveForm } from '../src/lib/editor/model';

describe('MCP command arguments', () => {
  it('split at white space, quotes grouping and left out', () => {
    const cases: [string, string[]][] = [
      [`a "b c" 'd e'`, ['a', 'b c', 'd e']],
      ['', []],
      ['   ', []],
      ['  -y   pkg  ', ['-y', 'pkg']],
      [`--flag="x y"`, ['--flag=x y']],
      [`"" ''`, ['', '']],
      [`"it's"`, ["it's"]],
      [`'say "hi"'`, ['say "hi"']],
      [`"unclosed arg`, ['unclosed arg']],
      [`a\tb\nc`, ['a', 'b', 'c']],
      [`"C:\\dir"`, ['C:\\dir']],
    ];
    for (const [text, args] of cases) expect(splitArgs(text), text).toEqual(args);
  });

  it('are shown back so that splitting gives the same list', () => {
    const lists = [['a', 'b c', 'd e'], ['', 'x'], ['say "hi"', "it's"], ['tab\there', 'back\\slash'], ['line\nbreak'], []];
    for (const args of lists) expect(splitArgs(joinArgs(args)), JSON.stringify(args)).toEqual(args);
    expect(joinArgs(['-y', '@scope/server', 'two words', ''])).toBe('-y @scope/server "two words" ""');
  });
});

describe('live log', () => {
  it('keeps the newest lines up to its cap, in order, and counts what it dropped', () => {
    const ring = new LineRing(3);
    for (let i = 0; i < 5; i++) ring.push({ dir: 'in', text: `m${i}` });
    expect(ring.count).toBe(3);
    expect(ring.dropped).toBe(2);
    expect(ring.all().map((l) => l.text)).toEqual(['m2', 'm3', 'm4']);
    expect([0, 1, 2].map((i) => ring.serial(i))).toEqual([2, 3, 4]);
    expect(copyText(ring)).toBe(`• ${droppedNote(2, 3)}\n↓ m2\n↓ m3\n↓ m4`);
    ring.clear();
    expect([ring.count, ring.dropped, copyText(ring)]).toEqual([0, 0, '']);
  });

  it('counts lines skipped before they came in with those it pushed out, and keeps serials unique', () => {
    const ring = new LineRing(3);
    ring.push({ dir: 'sys', text: 'Connected' });
    ring.skip(4);
    for (let i = 4; i < 7; i++) ring.push({ dir: 'in', text: `m${i}` });
    expect(ring.dropped).toBe(5);
    expect(ring.all().map((l) => l.text)).toEqual(['m4', 'm5', 'm6']);
    expect([0, 1, 2].map((i) => ring.serial(i))).toEqual([5, 6, 7]);
    expect(copyText(ring).split('\n')[0]).toBe(`• ${droppedNote(5, 3)}`);
  });

  it('copies each kind of line with its arrow, SSE lines with their tag and id', () => {
    const ring = new LineRing(10);
    ring.push({ dir: 'sys', text: 'Connected' });
    ring.push({ dir: 'out', text: 'hello' });
    ring.push({ dir: 'in', text: 'data', event: 'tick', lastEventId: '7' });
    ring.push({ dir: 'in', text: 'bare', event: undefined, lastEventId: '8' });
    ring.push({ dir: 'in', text: 'typed', event: 'note' });
    expect(copyText(ring).split('\n')).toEqual(['• Connected', '↑ hello', '↓ [tick] id:7 data', '↓ id:8 bare', '↓ [note] typed']);
  });
});

describe('MCP texts', () => {
  it('render a tool result as its texts, structured content or the whole result', () => {
    const cases: [string, unknown, string][] = [
      ['text items', { content: [{ type: 'text', text: 'one' }, { type: 'text', text: 'two' }] }, 'one\ntwo'],
      ['other items as JSON', { content: [{ type: 'image', data: 'AA', mimeType: 'image/png' }] },
        '{\n  "type": "image",\n  "data": "AA",\n  "mimeType": "image/png"\n}'],
      ['structured content after the texts', { content: [{ type: 'text', text: 'sum' }], structuredContent: { result: 3 } },
        'sum\n{\n  "result": 3\n}'],
      ['nothing else: the whole result', { content: [] }, '{\n  "content": []\n}'],
      ['an error', { content: [{ type: 'text', text: 'bad input' }], isError: true }, '⚠ tool error\nbad input'],
      ['markup stays text', { content: [{ type: 'text', text: '<b>x</b>' }] }, '<b>x</b>'],
    ];
    for (const [name, result, text] of cases) expect(toolResultText(result), name).toBe(text);
  });

  it('render log and progress notifications', () => {
    expect(logLineText({ level: 'info', data: 'started' })).toBe('log [info]: started');
    expect(logLineText({ level: 'debug', data: { step: 1 } })).toBe('log [debug]: {\n  "step": 1\n}');
    expect(progressText({ progress: 2, total: 5, message: null })).toBe('progress 2/5');
    expect(progressText({ progress: 1, total: null, message: 'warming up' })).toBe('progress 1 — warming up');
  });

  it('build an arguments template from the input schema', () => {
    const schema = {
      type: 'object',
      properties: {
        text: { type: 'string' }, count: { type: 'integer' }, ratio: { type: 'number' }, on: { type: 'boolean' },
        list: { type: 'array' }, obj: { type: 'object' }, any: {}, steps: { type: 'number', default: 5 },
      },
    };
    expect(JSON.parse(argumentsTemplate(schema))).toEqual({ text: '', count: 0, ratio: 0, on: false, list: [], obj: {}, any: null, steps: 5 });
    expect(argumentsTemplate(schema)).toContain('\n  "text": ""');
    expect(argumentsTemplate({ type: 'object' })).toBe('{}');
    expect(argumentsTemplate(undefined)).toBe('{}');
  });

  it('say whom they connected to', () => {
    expect(connectedText({ serverName: 'demo', serverVersion: '1.2.0', tools: [{ name: 'a' }] })).toBe('Connected to demo 1.2.0 — 1 tool.');
    expect(connectedText({ serverName: null, serverVersion: null, tools: [] })).toBe('Connected to server — 0 tools.');
  });
});

describe('gRPC texts', () => {
  it('name the kind of a method and its errors', () => {
    expect(methodKind({ clientStreaming: false, serverStreaming: true })).toBe('unary → stream');
    expect(methodKind({ clientStreaming: true, serverStreaming: false })).toBe('stream → unary');
    expect(grpcErrorText('not found', 5)).toBe('Error [5]: not found');
    expect(grpcErrorText('transport closed', undefined)).toBe('Error: transport closed');
  });

  it('search each .proto file\'s folder once for imports', () => {
    expect(includeFolders(['/p/a.proto', '/p/b.proto', '/q/r/c.proto', 'd.proto'])).toEqual(['/p', '/q/r', '.']);
  });
});

describe('live request settings', () => {
  it('start from their defaults with one blank row, and a loaded request is not changed by them', () => {
    expect(grpcDraft(undefined)).toMatchObject({ target: 'localhost:50051', source: 'reflection', message: '{}', protoFiles: [] });
    expect(grpcDraft(undefined).metadata).toEqual([{ key: '', value: '', enabled: true }]);
    expect(mcpDraft(null)).toMatchObject({ transport: 'stdio', command: '', args: [], arguments: '{}', tool: '' });
    expect(mcpDraft(null).env).toEqual([{ key: '', value: '', enabled: true }]);
    for (const protocol of ['grpc', 'mcp']) {
      const state = fromStored({ id: 'r', name: 'Live', protocol, method: 'GET', url: '' });
      const baseline = comparisonForm(state);
      expect(sameComparison(comparisonForm(fromStored(saveForm(state))), baseline), protocol).toBe(true);
    }
    const saved = saveForm(fromStored({ id: 'r', name: 'g', protocol: 'grpc', method: 'GET', grpc: { target: 'h:1', metadata: [{ key: 'a', value: '1' }] } }));
    expect((saved.grpc as { metadata: unknown[] }).metadata).toEqual([{ key: 'a', value: '1', enabled: true }]);
  });
});
