import { describe, expect, it } from 'vitest';
import { inheritedFrom, inheritedValue, settingsDiffer, toSettings, type Level } from '../src/lib/folders/model';

const level = (name: string, raw: Record<string, unknown>): Level => ({ name, settings: toSettings(raw) });

describe('folder settings', () => {
  const outer = [
    level('Workspace', { timeoutMs: 5000, headers: [{ key: 'X-Trace', value: '1' }] }),
    level('api', { timeoutMs: 0, auth: { type: 'bearer', token: 't' } }),
    level('v2', { headers: [{ key: ' ', value: 'blank key' }], followRedirects: false }),
  ];

  it('inherits from the nearest level, then the preferences, then the default', () => {
    expect(inheritedValue(outer, 'timeoutMs', { timeoutMs: 9 }, 30000)).toEqual({ value: 0, source: 'api' });
    expect(inheritedValue(outer, 'followRedirects', {}, true)).toEqual({ value: false, source: 'v2' });
    expect(inheritedValue(outer, 'maxRedirects', { maxRedirects: 3 }, 10)).toEqual({ value: 3, source: 'Settings' });
    expect(inheritedValue([], 'maxRedirects', { maxRedirects: null }, 10)).toEqual({ value: 10, source: 'Default' });
  });

  it.each([
    ['headers', ['Workspace']], ['auth', ['api']], ['settings', ['Workspace', 'api', 'v2']], ['preScript', []],
  ] as const)('%s is inherited from %j', (part, names) => {
    expect(inheritedFrom(outer, part)).toEqual(names);
  });

  it.each([
    ['a blank header row', { headers: [{ key: 'A', value: '1' }, { key: '', value: '' }] }, false],
    ['a header value', { headers: [{ key: 'A', value: '2' }] }, true],
    ['a timeout of 0', { headers: [{ key: 'A', value: '1' }], timeoutMs: 0 }, true],
    ['the variables', { headers: [{ key: 'A', value: '1' }], variables: [{ key: 'v' }] }, false],
  ])('changed by %s: %j', (_name, edit, differ) => {
    expect(settingsDiffer(toSettings(edit), toSettings({ headers: [{ key: 'A', value: '1' }] }))).toBe(differ);
  });
});
