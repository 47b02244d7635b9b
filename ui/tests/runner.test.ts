import { describe, expect, it } from 'vitest';
import { MAX_DATA_FILE_BYTES, MAX_DATA_ROWS, csvFields, parseDataFile } from '../src/lib/runner/dataFile';
import { RowIndex } from '../src/lib/runner/rowIndex';
import {
  buildItems, codeClass, count, duration, failureLines, passRate, progressOf, reportFileName, statusLabel, totalsOf,
  type RunItem,
} from '../src/lib/runner/run';
import { escapeHtml, reportHtml } from '../src/lib/runner/report';

describe('data files', () => {
  it.each([
    { name: 'CSV with a quoted comma and doubled quotes', path: 'd.csv',
      content: 'name, note\n"Smith, Ann", "say ""hi"""\r\nBob,plain\n',
      rows: [{ name: 'Smith, Ann', note: 'say "hi"' }, { name: 'Bob', note: 'plain' }] },
    { name: 'CSV missing fields become empty, empty headers are dropped, blank lines skipped', path: 'd.csv',
      content: 'a,,c\n\n1,2\n   \n4,5,6,7\n',
      rows: [{ a: '1', c: '' }, { a: '4', c: '6' }] },
    { name: 'CSV with only a header has no rows', path: 'd.csv', content: 'a,b\n\n', rows: [] },
    { name: 'JSON array of objects; null, absent and non-text values become texts', path: 'd.JSON',
      content: '[{"a": 1, "b": null}, {"a": true, "c": {"x": [1]}}]',
      rows: [{ a: '1', b: '', c: '' }, { a: 'true', b: '', c: '{"x":[1]}' }] },
    { name: 'content starting with [ is JSON whatever the name', path: 'rows.txt', content: '  [{"k": "v"}]', rows: [{ k: 'v' }] },
    { name: 'an empty JSON array has no rows', path: 'd.json', content: '[]', rows: [] },
  ])('$name', ({ path, content, rows }) => {
    expect(parseDataFile(path, content)).toEqual({ rows });
  });

  it.each([
    ['a JSON object', 'd.json', '{"a": 1}', 'JSON data file must be an array of objects'],
    ['a JSON array of numbers', 'd.json', '[1, 2]', 'JSON data file must be an array of objects'],
    ['an array holding an array', 'd.csv', '[[1]]', 'JSON data file must be an array of objects'],
  ])('%s is refused', (_name, path, content, error) => {
    expect(parseDataFile(path, content)).toEqual({ error });
  });

  it('reports a JSON syntax error with the reader\'s text', () => {
    const result = parseDataFile('d.json', '[{"a": }]');
    expect('error' in result && result.error.length > 0).toBe(true);
  });

  it('refuses files over the size and row limits with a clear error', () => {
    const big = parseDataFile('d.csv', 'a\n' + 'x'.repeat(MAX_DATA_FILE_BYTES));
    expect(big).toEqual({ error: 'Data file is too large (50.0 MiB); the limit is 50.0 MiB' });
    const header = 'n\n';
    const atLimit = parseDataFile('d.csv', header + '1\n'.repeat(MAX_DATA_ROWS));
    expect('rows' in atLimit && atLimit.rows.length).toBe(MAX_DATA_ROWS);
    const over = 'Data file has more than 100,000 rows; split it into smaller files';
    expect(parseDataFile('d.csv', header + '1\n'.repeat(MAX_DATA_ROWS + 1))).toEqual({ error: over });
    expect(parseDataFile('d.json', JSON.stringify(Array.from({ length: MAX_DATA_ROWS + 1 }, () => ({}))))).toEqual({ error: over });
  });

  it('splits CSV fields only outside quotes', () => {
    expect(csvFields(' a ,"b,c", "d""e" ,')).toEqual(['a', 'b,c', 'd"e', '']);
  });
});

function item(status: RunItem['status'], fields: Partial<RunItem> = {}): RunItem {
  return { path: '/w/r.request.yaml', name: 'r', method: 'GET', protocol: 'http', iteration: 1, status, code: null, timingMs: null,
    tests: [], error: null, ...fields };
}

describe('run model', () => {
  it('builds one item per request per iteration, other protocols skipped from the start', () => {
    const requests = [
      { path: '/w/a', name: 'a', method: 'GET', protocol: 'http' },
      { path: '/w/ws', name: 'ws', method: 'WS', protocol: 'ws' },
      { path: '/w/b', name: 'b', method: 'POST', protocol: 'http' },
    ];
    const items = buildItems(requests, 3);
    expect(items).toHaveLength(9);
    expect(items.map((i) => `${i.iteration}${i.name}:${i.status}`).slice(0, 4)).toEqual(['1a:pending', '1ws:skipped', '1b:pending', '2a:pending']);
    const totals = totalsOf(items);
    expect(totals.byStatus.skipped).toBe(3);
    expect(progressOf(totals, items.length)).toEqual({ finished: 0, total: 6 });
  });

  it('keeps totals in step as items change, and counts codes by class', () => {
    const items = [
      item('ok', { code: 200, timingMs: 10, tests: [{ name: 't', passed: true }] }),
      item('failed', { code: 404, timingMs: 30, tests: [{ name: 't', passed: false, error: 'nope' }] }),
      item('ok', { code: 402, timingMs: 5 }), item('ok', { code: 418, timingMs: 6 }), item('ok', { code: 101, timingMs: 1 }),
      item('error', { error: 'Connection refused' }), item('running'), item('skipped'),
    ];
    const totals = totalsOf(items);
    expect(totals.byClass).toEqual({ '2xx': 1, '3xx': 0, '4xx': 1, '5xx': 0, '402': 1, '418': 1, other: 1 });
    expect(totals.noResponse).toBe(1);
    expect([totals.testsPassed, totals.testsFailed, passRate(totals)]).toEqual([1, 1, 50]);
    expect([totals.timeSum, totals.timed]).toEqual([52, 5]);
    expect(progressOf(totals, items.length)).toEqual({ finished: 6, total: 7 });

    // The running item ends: its old share leaves the totals, the new one comes in.
    count(totals, items[6], -1);
    Object.assign(items[6], { status: 'ok', code: 503, timingMs: 8 });
    count(totals, items[6], 1);
    expect(totals).toEqual(totalsOf(items));
    expect(totals.byClass['5xx']).toBe(1);
  });

  it.each([
    [0, '0ms'], [999.4, '999ms'], [1000, '1.0s'], [59_949, '59.9s'], [60_000, '1m 0s'], [125_400, '2m 5s'],
  ])('duration %d reads %s', (ms, text) => {
    expect(duration(ms)).toBe(text);
  });

  it.each([[200, '2xx'], [299, '2xx'], [302, '3xx'], [402, '402'], [418, '418'], [451, '4xx'], [500, '5xx'], [0, 'other'], [600, 'other']])(
    'code %d is in class %s', (code, cls) => expect(codeClass(code)).toBe(cls),
  );

  it('labels an item without tests "ok" and one with tests "passed", and lists failures', () => {
    expect(statusLabel(item('ok'))).toBe('ok');
    expect(statusLabel(item('ok', { tests: [{ name: 't', passed: true }] }))).toBe('passed');
    expect(failureLines(item('failed', { tests: [{ name: 'a', passed: false, error: 'x' }, { name: 'b', passed: true }, { name: 'c', passed: false }],
      error: 'ReferenceError: y' }))).toEqual(['✕ a — x', '✕ c', '! ReferenceError: y']);
  });

  it.each([
    ['Users & Orders!', 'run-report-users-orders-20260305-0907.html'],
    ['  --Ünïcode--  ', 'run-report-n-code-20260305-0907.html'],
    ['???', 'run-report-run-20260305-0907.html'],
  ])('report file name of %j', (name, file) => {
    expect(reportFileName(name, new Date(2026, 2, 5, 9, 7, 30).getTime())).toBe(file);
  });
});

describe('report', () => {
  const hostile = `<img src=x onerror="alert('x')">`;
  const items = [
    item('failed', { name: hostile, path: `/w/${hostile}.request.yaml`, method: 'GET', code: 500, timingMs: 1200,
      tests: [{ name: `<b>t</b>`, passed: false, error: `expected "a" & 'b'` }], error: '<script>boom()</script>' }),
    item('skipped', { name: 'live', method: 'WS', protocol: 'ws', iteration: 2 }),
  ];
  const html = reportHtml({
    folderName: `Folder <x>`, root: '/w', iterations: 2, cancelled: true, startedAt: 0, finishedAt: 61_000, generatedAt: 0,
    items, totals: totalsOf(items),
  });

  it('escapes every inserted text', () => {
    expect(escapeHtml(`&<>"'`)).toBe('&amp;&lt;&gt;&quot;&#39;');
    for (const raw of [hostile, '<b>t</b>', '<script>', 'Folder <x>']) expect(html).not.toContain(raw);
    expect(html).toContain('&lt;img src=x onerror=&quot;alert(&#39;x&#39;)&quot;&gt;');
    expect(html).toContain('✕ &lt;b&gt;t&lt;/b&gt; — expected &quot;a&quot; &amp; &#39;b&#39;');
    expect(html).toContain('! &lt;script&gt;boom()&lt;/script&gt;');
    expect(html).toContain('<title>Run report — Folder &lt;x&gt;</title>');
  });

  it('holds the run\'s facts', () => {
    for (const text of ['Quoll · Run report', '1m 1s', '2 iterations', '⚠ cancelled', '+1 skipped', 'Iteration 1', 'Iteration 2',
      '1 × 5xx', '2 failures', 'Generated by Quoll', 'avg request 1.2s', 'total request time 1.2s', '0/1'])
      expect(html).toContain(text);
    expect(html).toContain('class="bad">500<');
  });
});

describe('row index', () => {
  it('finds items by row as their sizes change', () => {
    const rows = new RowIndex(5);
    expect(rows.total()).toBe(5);
    rows.set(1, 3);
    rows.set(3, 2);
    expect(rows.total()).toBe(8);
    const expected = [[0, 0], [1, 0], [1, 1], [1, 2], [2, 0], [3, 0], [3, 1], [4, 0]];
    expect(expected.map((_, row) => { const at = rows.at(row); return [at.item, at.offset]; })).toEqual(expected);
    expect([rows.rowOf(0), rows.rowOf(2), rows.rowOf(4)]).toEqual([0, 4, 7]);
    rows.set(1, 1);
    expect(rows.at(2)).toEqual({ item: 2, offset: 0 });
  });

  it('agrees with a plain walk on a long list', () => {
    const n = 1000;
    const rows = new RowIndex(n);
    const sizes = Array.from({ length: n }, (_, i) => 1 + ((i * 7) % 4));
    sizes.forEach((s, i) => rows.set(i, s));
    let row = 0;
    for (let i = 0; i < n; ++i)
      for (let o = 0; o < sizes[i]; ++o, ++row) expect(rows.at(row)).toEqual({ item: i, offset: o });
    expect(rows.total()).toBe(row);
  });
});

