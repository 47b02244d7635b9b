import { describe, expect, it } from 'vitest';
import { settingsDiffer, toSettings } from '../src/lib/folders/model';
import { inheritedSetting, type Level } from '../src/lib/editor/inherit';
import { ownsInheritable, partMarker } from '../src/lib/editor/markers';

// A folder's settings level as the editors read it from the workspace.
const level = (source: string, raw: Record<string, unknown>): Level => ({ ...toSettings(raw), source }) as Level;

describe('folder settings', () => {
  const outer = [
    level('Workspace', { timeoutMs: 5000, headers: [{ key: 'X-Trace', value: '1' }] }),
    level('api', { timeoutMs: 0, auth: { type: 'bearer', token: 't' } }),
    level('v2', { headers: [{ key: ' ', value: 'blank key' }], followRedirects: false }),
  ];

  it('inherits from the nearest level, then the preferences, then the default', () => {
    expect(inheritedSetting(outer, { timeoutMs: 9 }, 'timeoutMs')).toEqual({ value: 0, source: 'api' });
    expect(inheritedSetting(outer, {}, 'followRedirects')).toEqual({ value: false, source: 'v2' });
    expect(inheritedSetting(outer, { maxRedirects: 3 }, 'maxRedirects')).toEqual({ value: 3, source: 'Settings' });
    expect(inheritedSetting([], { maxRedirects: null }, 'maxRedirects')).toEqual({ value: 10, source: 'Default' });
  });

  it.each([
    ['headers', 'Headers inherited from Workspace'], ['auth', 'Auth inherited from api'],
    ['settings', 'Timeout / redirects inherited from Workspace, api, v2'], ['pre', null],
  ] as const)('%s is marked as inherited: %j', (part, tooltip) => {
    const own = toSettings({});
    expect(ownsInheritable(own, part)).toBe(false);
    expect(partMarker(false, part, outer)).toEqual(tooltip === null ? null : { kind: 'inherited', tooltip });
  });

  it.each([
    ['a keyed header', { headers: [{ key: 'A', value: '' }] }, 'headers', true],
    ['a blank header row', { headers: [{ key: '', value: 'x' }] }, 'headers', false],
    ['no authentication', { auth: { type: 'none' } }, 'auth', false],
    ['a digest login', { auth: { type: 'digest', username: 'u' } }, 'auth', true],
    ['a timeout of 0', { timeoutMs: 0 }, 'settings', true],
    ['a blank script', { postScript: '  \n' }, 'post', false],
  ] as const)('owns its part with %s: %j', (_name, raw, part, owns) => {
    expect(ownsInheritable(toSettings(raw), part)).toBe(owns);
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
