import { describe, expect, it } from 'vitest';
import { beautifyJson, contentTypeAfterChoosing, graphqlVariablesInvalid, isPkcs12, languageFor } from '../src/lib/editor/body';
import { isEmptyTls, substituteKnown, targetHost } from '../src/lib/editor/registered';
import { inheritedAuth, inheritedHeaders, inheritedSetting, levelsFor } from '../src/lib/editor/inherit';
import { markerFor } from '../src/lib/editor/markers';
import { comparisonForm, fromStored, sameComparison, saveForm, type StoredRequest } from '../src/lib/editor/model';
import { buildScope, describeReference, findReferences, isKnown } from '../src/lib/editor/refs';
import { isSecret, lockTooltip, warnsCleartext, LOCK_OFF, LOCK_ON, LOCK_REFERENCE } from '../src/lib/editor/secret';
import { phraseMatches } from '../src/lib/editor/scriptSecrets.svelte';
import { loadQuery, rowsFromUrl, splitUrl, urlFromRows, urlWithoutQuery, type Row } from '../src/lib/editor/url';

const row = (key: string, value = '', enabled = true): Row => ({ key, value, enabled });
const blank = row('');

describe('URL and params stay in step', () => {
  it('splits at the first "?" and "#" outside references', () => {
    const cases: [string, ReturnType<typeof splitUrl>][] = [
      ['https://h/p', { base: 'https://h/p', query: null, hash: null }],
      ['https://h/p?a=1#top', { base: 'https://h/p', query: 'a=1', hash: '#top' }],
      ['{{base}}?x={{v}}', { base: '{{base}}', query: 'x={{v}}', hash: null }],
      ['{{a?b}}/p?q=1', { base: '{{a?b}}/p', query: 'q=1', hash: null }],
      ['https://h/{{x#y}}?q={{z#w}}#f', { base: 'https://h/{{x#y}}', query: 'q={{z#w}}', hash: '#f' }],
      ['https://h/p#f?notquery', { base: 'https://h/p', query: null, hash: '#f?notquery' }],
    ];
    for (const [url, parts] of cases) expect(splitUrl(url), url).toEqual(parts);
  });

  it('typing a query, unticking a row and typing more keeps the table and URL consistent', () => {
    let rows = rowsFromUrl('https://h/p?a=1&b=2', [blank]);
    expect(rows).toEqual([row('a', '1'), row('b', '2'), blank]);
    rows = rows.map((r) => (r.key === 'a' ? { ...r, enabled: false } : r));
    let url = urlFromRows('https://h/p?a=1&b=2', rows);
    expect(url).toBe('https://h/p?b=2');
    expect(rows[0]).toEqual(row('a', '1', false));
    url += '&c';
    rows = rowsFromUrl(url, rows);
    expect(rows).toEqual([row('a', '1', false), row('b', '2'), row('c', ''), blank]);
  });

  it('reads pairs leniently and writes them encoded, references untouched', () => {
    expect(rowsFromUrl('h?&a+b=c%20d&&e=&=f&bad=%E0%A4%A', [])).toEqual([
      row('a b', 'c d'), row('e', ''), row('', 'f'), row('bad', '%E0%A4%A'), blank,
    ]);
    const rows = [row('q', 'a b&c'), row('x', '{{v}}'), row('{{ k }}', '{{a}}/{{b}}'), row('', 'ignored'), row('off', '1', false)];
    expect(urlFromRows('{{base}}?old=1#frag', rows)).toBe('{{base}}?q=a%20b%26c&x={{v}}&{{ k }}={{a}}%2F{{b}}#frag');
    expect(urlFromRows('https://h/p?a=1', [blank])).toBe('https://h/p');
  });

  it('URL edits replace enabled rows in order and drop those the URL lost', () => {
    const rows = [row('a', '1'), row('off', 'x', false), row('b', '2'), blank];
    expect(rowsFromUrl('h?z=9', rows)).toEqual([row('z', '9'), row('off', 'x', false), blank]);
  });

  it('a loaded request puts its URL pairs before its stored rows; saving stores the URL without the query', () => {
    const loaded = loadQuery('https://h/p?a=1#f', [row('b', '2'), blank, row('c', '3', false)]);
    expect(loaded.url).toBe('https://h/p?a=1&b=2#f');
    expect(loaded.rows).toEqual([row('a', '1'), row('b', '2'), row('c', '3', false), blank]);
    expect(urlWithoutQuery(loaded.url)).toBe('https://h/p#f');
  });
});

describe('variable references', () => {
  it('recognises references with blanks and rejects malformed ones', () => {
    const cases: [string, string[]][] = [
      ['{{ token }}', ['token']],
      ['{{\ttab\t}}', ['tab']],
      ['{{a}b}}', []],
      ['{{}}', []],
      ['{{   }}', []],
      ['{{a\nb}}', []],
      ['x{{a}}y{{b c}}z', ['a', 'b c']],
      ['{{{x}}}', ['x']],
    ];
    for (const [text, names] of cases) expect(findReferences(text).map((r) => r.name), text).toEqual(names);
  });

  it('marks and describes names by scope, later scopes winning', () => {
    const scope = buildScope('/ws', [
      [{ key: 'host', value: 'global' }, { key: 'off', value: 'x', enabled: false }],
      [{ key: 'host', value: 'env' }, { key: 'token', value: '', secret: true, reference: 'r' }, { key: 'empty', value: '' }],
      [{ key: 'ts', value: 'Date.now()', script: true }],
    ]);
    const cases: [string, boolean, string][] = [
      ['host', true, 'env'],
      ['token', true, '•••••• (secret)'],
      ['ts', true, 'ƒx Date.now()'],
      ['empty', true, '(empty)'],
      ['workspaceDir', true, '/ws'],
      ['$guid', true, 'random UUID — generated per request'],
      ['$randomUUID', true, 'random UUID — generated per request'],
      ['$timestamp', true, 'current Unix time, in seconds'],
      ['$randomInt', true, 'random integer, 0–1000'],
      ['off', false, 'not set'],
      ['nope', false, 'not set'],
    ];
    for (const [name, known, text] of cases) {
      expect(isKnown(name, scope), name).toBe(known);
      expect(describeReference(name, scope), name).toBe(text);
    }
  });
});

const stored = (extra: Partial<StoredRequest> = {}): StoredRequest => ({
  id: 'id1', name: 'R', protocol: 'http', method: 'GET', url: 'https://h/p', headers: [], query: [],
  body: { kind: 'none' }, variables: [], auth: { type: 'inherit' }, tls: {}, preScript: '', postScript: '', ...extra,
});

describe('unsaved changes and the save form', () => {
  it('ignores blank rows and the fetched OAuth token, notices real edits', () => {
    const base = fromStored(stored({ auth: { type: 'oauth2', tokenUrl: 't', accessToken: '' } }));
    const baseline = comparisonForm(base);
    const edits: [string, (s: typeof base) => void, boolean][] = [
      ['trailing blank header', (s) => s.headers.push(blank), false],
      ['disabled blank param', (s) => s.query.push({ ...blank, enabled: false }), false],
      ['token fetched', (s) => (s.auth = { ...s.auth, accessToken: 'abc' }), false],
      ['header', (s) => (s.headers = [row('X', '1'), blank]), true],
      ['method', (s) => (s.method = 'POST'), true],
      ['timeout', (s) => (s.timeoutMs = 0), true],
      ['body kind', (s) => (s.bodyKind = 'raw'), true],
      ['raw text', (s) => { s.bodyKind = 'raw'; s.bodies.raw.content = 'x'; }, true],
    ];
    for (const [name, edit, changed] of edits) {
      const copy = structuredClone(base);
      edit(copy);
      expect(!sameComparison(comparisonForm(copy), baseline), name).toBe(changed);
    }
  });

  it('switching body kinds keeps each kind\'s text; saving takes the active kind without keyless rows', () => {
    const s = fromStored(stored({ method: 'POST', body: { kind: 'raw', content: '{"a":1}', contentType: 'application/json' } }));
    expect(s.tab).toBe('body');
    s.bodyKind = 'formUrlencoded';
    s.bodies.form = [row('k', 'v'), row('', 'novalue'), blank];
    expect(saveForm(s).body).toEqual({ kind: 'formUrlencoded', fields: [row('k', 'v')] });
    s.bodyKind = 'raw';
    expect(saveForm(s).body).toEqual({ kind: 'raw', content: '{"a":1}', contentType: 'application/json' });
  });

  it('loads defaults and chooses the opening tab by protocol and method', () => {
    const cases: [Partial<StoredRequest>, string][] = [
      [{ method: 'GET' }, 'params'],
      [{ method: 'patch' }, 'body'],
      [{ protocol: 'ws' }, 'headers'],
      [{ protocol: 'sse', method: 'POST' }, 'params'],
      [{ protocol: 'mcp', mcp: { transport: { type: 'stdio' } } }, 'transport'],
    ];
    for (const [extra, tab] of cases) expect(fromStored(stored(extra)).tab, JSON.stringify(extra)).toBe(tab);
    const bare = fromStored({ id: 'x', name: 'n', method: 'GET' });
    expect(bare.headers).toEqual([blank]);
    expect(bare.auth).toEqual({ type: 'inherit' });
    expect(bare.tls.insecureSkipVerify).toBe(false);
    expect(saveForm(bare)).not.toHaveProperty('timeoutMs');
  });
});

describe('inheritance and tab markers', () => {
  const workspace = {
    root: '/ws',
    rootSettings: { headers: [row('X-Root', 'r'), row('Accept', 'root')], auth: { type: 'bearer', token: 't' }, timeoutMs: 5000 },
    nodes: [
      { type: 'folder', name: 'api', path: '/ws/api', headers: [row('accept', 'json'), row('Off', 'x', false)], auth: { type: 'inherit' },
        preScript: 'a()', followRedirects: false,
        nodes: [{ type: 'folder', name: 'v1', path: '/ws/api/v1', auth: { type: 'basic', username: 'u', password: 'p' }, headers: [], nodes: [] }] },
    ],
  };

  it('walks from the workspace down to the request\'s folder', () => {
    const levels = levelsFor(workspace, '/ws/api/v1');
    expect(levels.map((l) => l.source)).toEqual(['Workspace', 'api', 'v1']);
    expect(inheritedHeaders(levels, [row('x-root', 'own')])).toEqual([{ key: 'accept', value: 'json', source: 'api' }]);
    expect(inheritedAuth(levels)?.source).toBe('v1');
    expect(inheritedAuth(levels.slice(0, 2))?.source).toBe('Workspace');
    expect(inheritedSetting(levels, null, 'timeoutMs')).toEqual({ value: 5000, source: 'Workspace' });
    expect(inheritedSetting(levels, null, 'followRedirects')).toEqual({ value: false, source: 'api' });
    expect(inheritedSetting(levels, { maxRedirects: 3 }, 'maxRedirects')).toEqual({ value: 3, source: 'Settings' });
    expect(inheritedSetting([], null, 'maxRedirects')).toEqual({ value: 10, source: 'Default' });
  });

  it('full dots for own parts, hollow ones naming the sources of inherited parts', () => {
    const levels = levelsFor(workspace, '/ws/api');
    const s = fromStored(stored());
    expect(markerFor(s, 'headers', levels)).toEqual({ kind: 'inherited', tooltip: 'Headers inherited from Workspace, api' });
    expect(markerFor(s, 'auth', levels)).toEqual({ kind: 'inherited', tooltip: 'Auth inherited from Workspace' });
    expect(markerFor(s, 'pre', levels)).toEqual({ kind: 'inherited', tooltip: 'Pre-script inherited from api' });
    expect(markerFor(s, 'settings', levels)).toEqual({ kind: 'inherited', tooltip: 'Timeout / redirects inherited from Workspace, api' });
    expect(markerFor(s, 'params', levels)).toBeNull();
    expect(markerFor(s, 'cert', levels)).toBeNull();
    s.headers = [row('H', '')];
    s.auth = { type: 'none' };
    s.tls.insecureSkipVerify = true;
    expect(markerFor(s, 'headers', levels)?.kind).toBe('own');
    expect(markerFor(s, 'auth', levels)?.kind).toBe('inherited');
    expect(markerFor(s, 'cert', levels)?.kind).toBe('own');
  });
});

describe('small rules of the editor', () => {
  it('secret field states', () => {
    const cases: [{ value: string; reference: string; secret: boolean }, boolean, string, boolean][] = [
      [{ value: 'abc', reference: '', secret: true }, true, LOCK_ON, false],
      [{ value: '', reference: 'r1', secret: false }, true, LOCK_ON, false],
      [{ value: '{{token}}', reference: '', secret: true }, true, LOCK_REFERENCE, false],
      [{ value: 'abc', reference: '', secret: false }, false, LOCK_OFF, true],
      [{ value: '{{token}}', reference: '', secret: false }, false, LOCK_OFF, false],
      [{ value: '', reference: '', secret: false }, false, LOCK_OFF, false],
    ];
    for (const [v, secret, tooltip, warns] of cases) {
      expect(isSecret(v), JSON.stringify(v)).toBe(secret);
      expect(lockTooltip(v), JSON.stringify(v)).toBe(tooltip);
      expect(warnsCleartext(v), JSON.stringify(v)).toBe(warns);
    }
  });

  it('body helpers', () => {
    expect(languageFor('application/vnd.api+json; charset=utf-8')).toBe('json');
    expect(languageFor('text/html')).toBe('html');
    expect(languageFor('application/soap+xml')).toBe('xml');
    expect(languageFor('text/javascript')).toBe('javascript');
    expect(languageFor('text/plain')).toBe('text');
    expect(contentTypeAfterChoosing('', '/a/b.JSON')).toBe('application/json');
    expect(contentTypeAfterChoosing('text/x-mine', '/a/photo.jpeg')).toBe('image/jpeg');
    expect(contentTypeAfterChoosing('text/x-mine', '/a/file.unknownext')).toBe('text/x-mine');
    expect(contentTypeAfterChoosing('', '/a/.hidden')).toBe('');
    expect(beautifyJson('{"a":[1,{"b":null}]}')).toBe('{\n  "a": [\n    1,\n    {\n      "b": null\n    }\n  ]\n}');
    expect(beautifyJson('{"a":')).toBeNull();
    expect(graphqlVariablesInvalid('')).toBe(false);
    expect(graphqlVariablesInvalid('{"id": {{id}}}')).toBe(false);
    expect(graphqlVariablesInvalid('{"id": 1')).toBe(true);
    expect(['c.P12', 'c.pfx ', 'c.pem', 'p12'].map(isPkcs12)).toEqual([true, true, false, false]);
  });

  it('the confirmation phrase is compared trimmed and case-insensitively', () => {
    expect(phraseMatches('i understand the risks ')).toBe(true);
    expect(phraseMatches('  I UNDERSTAND THE RISKS')).toBe(true);
    expect(phraseMatches('I understand the risk')).toBe(false);
  });

  it('the registered certificate is named by the host the URL reaches, as the core reads the URL', () => {
    const cases: [string, string][] = [
      ['https://api.example.com:8443/x', 'api.example.com:8443'],
      ['api.EXAMPLE.com/v1', 'api.example.com'],
      ['ftp://files.example.com/a', 'files.example.com'],
      ['http://[::1]:9000/', '[::1]:9000'],
    ];
    for (const [url, host] of cases) expect(targetHost(url), url).toBe(host);
    const scope = new Map([
      ['host', { value: 'api.example.com', secret: false, script: false }],
      ['token', { value: 's3cret', secret: true, script: false }],
    ]);
    expect(substituteKnown('https://{{host}}/?t={{token}}&u={{unset}}', scope)).toBe('https://api.example.com/?t={{token}}&u={{unset}}');
    expect(isEmptyTls({ caCertPath: '', clientCertPath: '', clientKeyPath: '', insecureSkipVerify: false })).toBe(true);
    expect(isEmptyTls({ caCertPath: '', insecureSkipVerify: true })).toBe(false);
  });
});
