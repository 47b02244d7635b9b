import { describe, expect, it } from 'vitest';
import { cookieRows } from '../src/lib/response/cookies';
import {
  downloadName, durationText, elapsedText, errorView, sizeText, statusClass, timingNote, timingRows,
} from '../src/lib/response/display';
import { applyEnvChanges } from '../src/lib/response/envChanges';
import { filterView } from '../src/lib/response/jsonFilter';
import { checkScripts, sendScripts, type ScriptConfirmation } from '../src/lib/response/scripts';
import type { HttpResponseData } from '../src/lib/response/types';
import { copyText, viewTabs } from '../src/lib/response/views';
import { groupByDay } from '../src/lib/history/group';

const DOC = {
  items: [
    { id: 1, name: 'a', tags: ['x'] },
    { id: 2, name: 'b', inner: { id: 20 } },
    { id: 3, name: "it's", 'odd key': true },
  ],
  meta: { id: 'm', count: 3 },
};

describe('JSON filter', () => {
  it.each([
    ['', JSON.stringify(DOC), null],
    ['$', JSON.stringify(DOC), null],
    ['.items[-1].id', '3', null],
    ['items[0].name', '"a"', null],
    ['$.meta.count', '3', null],
    ['..id', '[1,2,20,3,"m"]', '5 items'],
    ['.items[*].name', '["a","b","it\'s"]', '3 items'],
    ['.items[1:].id', '[2,3]', '2 items'],
    ['.items[:1]', '[{"id":1,"name":"a","tags":["x"]}]', '1 item'],
    ['.items[-2:-1].id', '[2]', '1 item'],
    [".items[2]['odd key']", 'true', null],
    ['.items[2]["odd key"]', 'true', null],
    [".items[2]['it\\'s']", '', 'No match'],
    ['.meta.*', '["m",3]', '2 items'],
    ['..[0]', '[{"id":1,"name":"a","tags":["x"]},"x"]', '2 items'],
    ['  .items [0] .id ', '1', null],
    ['.missing', '', 'No match'],
    ['.items[9]', '', 'No match'],
    ['..nothing', '', 'No match'],
  ])('%j shows %s (%s)', (expression, text, note) => {
    const view = filterView(DOC, expression, false);
    expect(view.error).toBe(false);
    expect(view.text).toBe(text);
    expect(view.note).toBe(note);
  });

  it.each([
    ['[', 'Expected an index, "key" or * at position 2'],
    ['.', 'Expected a key at position 2'],
    ['.items.', 'Expected a key at position 8'],
    ['..', 'Expected a key at position 3'],
    [".items['id", 'Unclosed quote'],
    ['.items[1', 'Expected ] at position 9'],
    ['.items[*', 'Expected ] at position 9'],
    ['.items[x]', 'Expected an index, "key" or * at position 8'],
    ['.items]', 'Unexpected "]" at position 7'],
    ['.items name', 'Unexpected "n" at position 8'],
  ])('%j reports %s', (expression, message) => {
    const view = filterView(DOC, expression, true);
    expect(view).toEqual({ text: '', note: message, error: true });
  });

  it('shows its result pretty with two-space indentation when asked', () => {
    expect(filterView(DOC, '.items[1].inner', true).text).toBe('{\n  "id": 20\n}');
  });
});

describe('response display', () => {
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1048575, '1024.0 KB'], [1048576, '1.00 MB'], [5 * 1048576 + 10486, '5.01 MB'],
  ])('a body of %i bytes reads %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it.each([
    [0, '0.0 s'], [4240, '4.2 s'], [59949, '59.9 s'], [60000, '1:00'], [65000, '1:05'], [600500, '10:00'],
  ])('the sending clock at %i ms reads %s', (ms, text) => expect(elapsedText(ms)).toBe(text));

  it.each([
    [0.5, '0.50 ms'], [9.994, '9.99 ms'], [10, '10.0 ms'], [99.94, '99.9 ms'], [100, '100 ms'], [999.4, '999 ms'], [1000, '1.00 s'], [12345, '12.35 s'],
  ])('a phase of %f ms reads %s', (ms, text) => expect(durationText(ms)).toBe(text));

  it.each([
    [null, 'none'], [101, 'none'], [200, 'success'], [299, 'success'], [304, 'redirect'], [399, 'redirect'], [400, 'error'], [503, 'error'],
  ])('status %s is of class %s', (status, cls) => expect(statusClass(status)).toBe(cls));

  it('splits an error at its first blank line and finds the hint by a case-sensitive prefix', () => {
    const found = errorView('Host not found: nowhere.invalid\n\n  resolver said no\nsecond line\n');
    expect(found).toEqual({
      headline: 'Host not found: nowhere.invalid',
      detail: '  resolver said no\nsecond line',
      hint: 'Check the host name for typos. If it comes from a variable such as {{baseUrl}}, check that the right environment is selected.',
      action: 'environment',
    });
    expect(errorView('host not found: nowhere.invalid')).toMatchObject({ hint: null, action: null, detail: '' });
    expect(errorView('Timed out after 30000 ms').action).toBe('requestSettings');
    expect(errorView('Client certificate required by the server').action).toBe('certificates');
    expect(errorView('Connection refused (127.0.0.1:1)')).toMatchObject({ action: null });
    expect(errorView('invalid URL: relative URL without a base').hint).toMatch(/^Check the URL for typos: it needs a scheme and host, such as https:\/\/\S+\/\S+\.$/);
  });

  it.each([
    ['List users', 'application/json; charset=utf-8', 'list-users-response.json'],
    ['  Ünïcode -- Name!  ', 'text/html', 'n-code-name-response.html'],
    ['???', 'application/xml', 'response-response.xml'],
    ['Plain', null, 'plain-response.txt'],
  ])('downloading %j (%s) proposes %s', (name, type, file) => expect(downloadName(name, type)).toBe(file));

  it('places each timing phase after the ones before it, with a sliver for a tiny phase', () => {
    const timings = { dnsMs: 0.1, connectMs: 20, waitingMs: 70, downloadMs: 9.9, totalMs: 100, connections: 1 };
    const rows = timingRows(timings, true);
    expect(rows.map((r) => r.label)).toEqual(['DNS lookup', 'Connect (TCP + TLS)', 'Waiting (TTFB)', 'Download']);
    expect(rows[0].width).toBe(0.6);
    expect(rows[2].left).toBeCloseTo(20.1);
    expect(timingRows({ ...timings, dnsMs: 0 }, false)[0].width).toBe(0);
    expect(timingRows(timings, false)[1].label).toBe('Connect (TCP)');
    const tail = ' The response bar shows the time to the response headers (90.1 ms); Total adds the download.';
    expect(timingNote({ ...timings, connections: 0 }, 2)).toBe('Reused an open connection, so there was no DNS lookup or connect.' + tail);
    expect(timingNote(timings, 1)).toBe("Across 2 requests (1 redirect): DNS and connect are summed; the rest of the hops' time is in Waiting." + tail);
    expect(timingNote({ ...timings, dnsMs: 0 }, 0)).toBe('No DNS lookup: the host is an IP address.' + tail);
    expect(timingNote(timings, 0)).toBe(tail.trim());
  });
});

function response(extra: Partial<HttpResponseData> = {}): HttpResponseData {
  return {
    status: 200, statusText: 'OK', httpVersion: 'HTTP/1.1', timingMs: 12, sizeBytes: 2, contentType: 'application/json',
    headers: [{ key: 'Content-Type', value: 'application/json' }], body: '{}', bodyBase64: null, finalUrl: 'http://api.test/final',
    tests: [], logs: [], scriptError: null, envChanges: {}, ...extra,
  };
}

describe('cookies of a response', () => {
  const NOW = Date.parse('2026-06-01T00:00:00Z');

  it('reads each Set-Cookie into a row and marks the ones a redirect set', () => {
    const { rows, olderEntry } = cookieRows(response({
      setCookies: [
        { url: 'http://login.test/start', header: 'sid=abc; Domain=.api.test; Path=/; Secure; HttpOnly; SameSite=Lax' },
        { url: 'http://api.test/final', header: 'gone=; Max-Age=0' },
        { url: 'http://api.test/final', header: 'old=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT' },
        { url: 'http://api.test/final', header: 'later=1; expires=Wed, 21 Oct 2037 07:28:00 GMT; partitioned' },
        { url: 'http://api.test/final', header: 'keep=1; max-age=3600; max-age=x' },
        { url: 'http://api.test/final', header: 'session=yes' },
        { url: 'http://api.test/final', header: 'novalue' },
        { url: 'http://api.test/final', header: '=nameless' },
      ],
    }), NOW);
    expect(olderEntry).toBe(false);
    expect(rows.map((r) => [r.name, r.value, r.where, r.expires, r.flags.join(' '), r.redirectFrom])).toEqual([
      ['sid', 'abc', 'api.test/', 'Session', 'Secure HttpOnly Lax', 'http://login.test/start'],
      ['gone', '', 'api.test', 'Deletes', '', null],
      ['old', '1', 'api.test', 'Deletes', '', null],
      ['later', '1', 'api.test', 'Wed, 21 Oct 2037 07:28:00 GMT', 'Partitioned', null],
      ['keep', '1', 'api.test', 'Max-Age 3600 s', '', null],
      ['session', 'yes', 'api.test', 'Session', '', null],
    ]);
  });

  it('falls back to the final response headers for an older entry', () => {
    const older = response({ headers: [{ key: 'set-cookie', value: 'a=1' }, { key: 'X', value: 'y' }] });
    const { rows, olderEntry } = cookieRows(older, NOW);
    expect(olderEntry).toBe(true);
    expect(rows.map((r) => `${r.name}=${r.value}@${r.where}`)).toEqual(['a=1@api.test']);
    expect(viewTabs(older, NOW).map((t) => t.label)).toEqual(['Body', 'Headers (2)', 'Cookies (1)']);
  });
});

describe('views of a response', () => {
  it('offers only the views that apply, and copies each view as its text', () => {
    const full = response({
      contentType: 'text/html',
      body: '<p>hi</p>',
      sentRequest: { method: 'POST', url: 'http://api.test/x', headers: [{ key: 'A', value: 'b' }], body: 'payload' },
      tests: [{ name: 'ok', passed: true }, { name: 'bad', passed: false, error: 'expected 1' }],
      logs: ['one'],
      scriptError: 'boom',
    });
    expect(viewTabs(full, 0).map((t) => t.label)).toEqual(['Body', 'Preview', 'Headers (1)', 'HTTP', 'Tests (1/2)', 'Console']);
    expect(viewTabs(full, 0).find((t) => t.id === 'console')?.alert).toBe(true);
    expect(viewTabs(response({ contentType: 'text/html', bodyBase64: 'AA==' }), 0).map((t) => t.id)).toEqual(['body', 'headers']);
    expect(copyText('http', full, '', 0)).toBe('POST http://api.test/x HTTP/1.1\nA: b\n\npayload');
    expect(copyText('tests', full, '', 0)).toBe('✓ ok\n✗ bad — expected 1');
    expect(copyText('console', full, '', 0)).toBe('Script error: boom\none');
    expect(copyText('headers', full, '', 0)).toBe('Content-Type: application/json');
    expect(copyText('body', full, 'shown text', 0)).toBe('shown text');
  });
});

describe('enabling scripts before a send', () => {
  function gate(untrusted: string[] | Error, answer: boolean) {
    const seen = { asked: [] as string[][], trusted: [] as string[][], questions: [] as ScriptConfirmation[] };
    return {
      seen,
      gate: {
        untrusted: async (s: string[]) => {
          seen.asked.push(s);
          if (untrusted instanceof Error) throw untrusted;
          return untrusted;
        },
        trust: async (s: string[]) => {
          seen.trusted.push(s);
          throw new Error('refused');
        },
        confirm: async (q: ScriptConfirmation) => {
          seen.questions.push(q);
          return answer;
        },
      },
    };
  }

  it('asks nothing when every text is blank', async () => {
    const { seen, gate: g } = gate([], true);
    expect(await checkScripts(['', '  \n', ''], 'Sentence.', g)).toBe(true);
    expect(seen.asked).toEqual([]);
  });

  it('enables what the user confirms, and abandons on cancel', async () => {
    const one = gate(['a()'], true);
    expect(await checkScripts(['a()', 'b()'], "You're about to send a request that runs scripts.", one.gate)).toBe(true);
    expect(one.seen.trusted).toEqual([['a()']]);
    expect(one.seen.questions[0].title).toBe('Enable this script?');
    expect(one.seen.questions[0].message).toBe(
      "You're about to send a request that runs scripts. This script has not been enabled. Scripts run automatically and can " +
        "shape the outgoing request (and, if you've allowed secret access, read your resolved secrets). Review it in the " +
        "Pre-/Post-script tabs and ƒx values first — if you don't recognise or trust it, cancel and delete it. Better safe than sorry.",
    );
    const many = gate(new Error('no core'), false);
    expect(await checkScripts(['a()', 'b()'], 'S.', many.gate)).toBe(false);
    expect(many.seen.questions[0].title).toBe('Enable 2 scripts?');
    expect(many.seen.questions[0].message).toContain('These scripts have not been enabled.');
    expect(many.seen.questions[0].message).toContain('Review them in');
    expect(many.seen.trusted).toEqual([]);
  });

  it('joins the scripts of every level and gathers the enabled ƒx values', () => {
    const fx = (value: string, enabled = true) => ({ key: 'k', value, script: true, enabled });
    const texts = sendScripts({
      workspace: { preScript: 'ws()', postScript: '' },
      folders: [{ preScript: ' ', variables: [fx('f()')] }, { preScript: 'inner()', postScript: 'post()' }],
      request: { preScript: 'own()', variables: [fx('off()', false), fx(' ')] },
      globals: [fx('g()'), { key: 'plain', value: 'x' }],
      environment: [fx('e()')],
    });
    expect(texts).toEqual(['ws()\ninner()\nown()', 'post()', 'g()', 'f()', 'e()']);
  });
});

describe('environment write-back', () => {
  it('updates and enables known keys and appends new ones as plain variables', () => {
    const before = [
      { key: 'token', value: 'old', enabled: false, secret: true, reference: 'r1' },
      { key: 'keep', value: 'same' },
    ];
    expect(applyEnvChanges(before, { token: 'new', added: 'v', constructor: 'c' })).toEqual([
      { key: 'token', value: 'new', enabled: true, secret: true, reference: 'r1' },
      { key: 'keep', value: 'same' },
      { key: 'added', value: 'v', enabled: true, secret: false, script: false, reference: '' },
      { key: 'constructor', value: 'c', enabled: true, secret: false, script: false, reference: '' },
    ]);
    expect(applyEnvChanges([{ key: 'toString', value: 'mine' }], {})).toEqual([{ key: 'toString', value: 'mine' }]);
  });
});

describe('history days', () => {
  it('groups by local calendar day with Today, Yesterday, and the year only when it differs', () => {
    const now = new Date(2026, 11, 17, 9, 0);
    const at = (y: number, m: number, d: number, h = 12) => Math.floor(new Date(y, m, d, h).getTime() / 1000);
    const entry = (ts: number) => ({ ts, name: '', method: 'GET', url: 'u', status: 200, timingMs: 1, spec: {} as never, response: null });
    const groups = groupByDay([at(2026, 11, 17, 8), at(2026, 11, 17, 0), at(2026, 11, 16, 23), at(2026, 2, 4), at(2025, 11, 31)].map(entry), now);
    expect(groups.map((g) => [g.label, g.entries.length])).toEqual([['Today', 2], ['Yesterday', 1], ['4 Mar', 1], ['31 Dec 2025', 1]]);
  });
});

describe('palette entries of sending and history', () => {
  it('offers Send request first, Clear history with a workspace, and the newest 30 history entries', async () => {
    const { paletteEntries } = await import('../src/lib/palette/entries');
    const noop = () => {};
    const actions = {
      newTab: noop, reopenTab: noop, toggleHistory: noop, showSummary: noop, showLog: noop, cycleTheme: noop, openWorkspace: noop,
      closeWorkspace: noop, newFolder: noop, newRequest: noop, newEnvironment: noop, docs: noop, useEnvironment: noop, openFolder: noop,
      openRequest: noop, openRecent: noop, sendRequest: noop, clearHistory: noop, openHistory: noop, openDialog: noop,
    };
    const history = Array.from({ length: 35 }, (_, i) => ({
      ts: 1_700_000_000 - i, name: i === 1 ? '' : `Call ${i}`, method: 'GET', url: `http://h/${i}`, status: i === 2 ? null : 200,
    }));
    const workspace = { root: '/w', name: 'W', nodes: [], environments: [], environmentPaths: [], globals: [] };
    const list = paletteEntries({ workspace, activeEnvId: null, recents: [], theme: 'dark', historyPaused: true, history }, actions);
    expect(list[0]).toMatchObject({ section: 'Action', title: 'Send request', subtitle: undefined, shortcut: 'Ctrl+Enter' });
    expect(list.some((e) => e.title === 'Clear history')).toBe(true);
    expect(list.some((e) => e.title === 'Resume history recording')).toBe(true);
    const shown = list.filter((e) => e.section === 'History');
    expect(shown).toHaveLength(30);
    expect(shown.slice(0, 3).map((e) => e.title)).toEqual(['GET Call 0', 'GET http://h/1', 'GET Call 2']);
    expect(shown[2].subtitle).toMatch(/^— · /);
    const none = paletteEntries({ workspace: null, activeEnvId: null, recents: [], theme: 'dark', historyPaused: false, history }, actions);
    expect(none.filter((e) => e.section === 'History' || e.title === 'Clear history')).toEqual([]);
  });
});
