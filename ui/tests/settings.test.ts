import { describe, expect, it } from 'vitest';
import {
  LocalSettings, parsePaneSizes, parseRecents, parseStoredTabs, pushRecent, requestPaneSize, sidebarWidth, type KeyValueStore,
} from '../src/lib/settings/settings';

class MemoryStore implements KeyValueStore {
  data = new Map<string, string>();
  getItem(key: string) { return this.data.get(key) ?? null; }
  setItem(key: string, value: string) { this.data.set(key, value); }
  removeItem(key: string) { this.data.delete(key); }
}

class BrokenStore implements KeyValueStore {
  getItem(): string | null { throw new Error('denied'); }
  setItem(): void { throw new Error('full'); }
  removeItem(): void { throw new Error('denied'); }
}

function withRaw(key: string, value: string) {
  const store = new MemoryStore();
  store.setItem('quoll:' + key, value);
  return new LocalSettings(store);
}

describe('local settings', () => {
  it.each([
    ['dark', 'dark'], ['light', 'light'], ['auto', 'auto'], ['Light', 'dark'], ['', 'dark'], ['blue', 'dark'],
  ])('theme %j reads as %s', (stored, expected) => {
    expect(withRaw('theme', stored).theme()).toBe(expected);
  });

  it.each([
    ['40', 200], ['60', 60], ['250.5', 250.5], ['NaN', 200], ['Infinity', 200], ['abc', 200],
  ])('kvKeyW %j reads as %d', (stored, expected) => {
    expect(withRaw('kvKeyW', stored).kvKeyW()).toBe(expected);
  });

  it('stores the key width rounded and never below 60', () => {
    const store = new MemoryStore();
    const s = new LocalSettings(store);
    s.setKvKeyW(12);
    expect(store.getItem('quoll:kvKeyW')).toBe('60');
    s.setKvKeyW(123.6);
    expect(store.getItem('quoll:kvKeyW')).toBe('124');
  });

  it.each([
    ['runIterations', '3.9', 3], ['runIterations', '0', 1], ['runIterations', 'x', 1],
  ])('%s %j reads as %d', (key, stored, expected) => {
    expect(withRaw(key, stored).runIterations()).toBe(expected);
  });

  it.each([['runDelayMs', 'x', 0], ['runDelayMs', '250', 250]])('%s %j reads as %d', (key, stored, expected) => {
    expect(withRaw(key, stored).runDelayMs()).toBe(expected);
  });

  it.each([['59', null], ['60', 60], ['x', null]])('sourceControlHeight %j reads as %j', (stored, expected) => {
    expect(withRaw('sourceControlHeight', stored).sourceControlHeight()).toBe(expected);
  });

  it('keeps per-workspace keys apart and tells "no environment" from nothing stored', () => {
    const store = new MemoryStore();
    const s = new LocalSettings(store);
    s.setLastEnv('/a', '');
    expect(s.lastEnv('/a')).toBe('');
    expect(s.lastEnv('/b')).toBeUndefined();
    expect(store.getItem('quoll:lastEnv:/a')).toBe('');
  });

  it('falls back to defaults and drops writes when the storage fails', () => {
    const s = new LocalSettings(new BrokenStore());
    expect(s.theme()).toBe('dark');
    expect(s.recentWorkspaces()).toEqual([]);
    expect(s.openTabs('/w')).toBeNull();
    expect(() => s.setTheme('light')).not.toThrow();
    expect(() => s.setLastWorkspace(null)).not.toThrow();
  });

  it.each([['recentWorkspaces', '{not json'], ['openTabs:/w', '[1,'], ['paneSizes', '"x']])(
    'treats a malformed %s as absent', (key, value) => {
      const s = withRaw(key, value);
      expect(s.recentWorkspaces()).toEqual([]);
      expect(s.openTabs('/w')).toBeNull();
      expect(s.paneSizes({ width: 1000, height: 500 }).sidebarF).toBeCloseTo(0.26);
    });
});

describe('recent workspaces', () => {
  it('drops entries without a root and duplicates on reading', () => {
    expect(parseRecents([{ root: '' }, { name: 'x' }, 7, { root: '/a', name: 'A', openedAt: 5 }, { root: '/a', name: 'again' }]))
      .toEqual([{ root: '/a', name: 'A', openedAt: 5 }]);
  });

  it('pushes the eleventh out and moves a reopened one to the front without a copy', () => {
    let list = Array.from({ length: 10 }, (_, i) => ({ root: `/w${i}`, name: `w${i}`, openedAt: i })).reverse();
    list = pushRecent(list, { root: '/new', name: 'new', openedAt: 99 });
    expect(list).toHaveLength(10);
    expect(list[0].root).toBe('/new');
    expect(list.some((r) => r.root === '/w0')).toBe(false);
    list = pushRecent(list, { root: '/w5', name: 'w5', openedAt: 100 });
    expect(list.map((r) => r.root).filter((r) => r === '/w5')).toHaveLength(1);
    expect(list[0].root).toBe('/w5');
  });
});

describe('pane sizes', () => {
  it('converts stored pixel widths to fractions and keeps the dock', () => {
    expect(parsePaneSizes({ sidebarW: 300, reqPaneW: 500, reqPaneH: 250, dock: 'bottom' }, { width: 1000, height: 500 }))
      .toEqual({ sidebarF: 0.3, reqPaneFW: 0.5, reqPaneFH: 0.5, dock: 'bottom' });
  });

  it.each([
    [0.1, 1000, 180], [0.3, 1000, 300], [0.9, 1000, 520], [0.9, 700, 340], [0.5, 300, 0],
  ])('sidebar fraction %d of %d pixels is %d pixels', (fraction, window, expected) => {
    expect(sidebarWidth(fraction, window)).toBe(expected);
  });
});

describe('request pane size', () => {
  const window = { width: 1400, height: 900 };
  it.each([
    ['right, within bounds', 'right', 0.4, 1100, 560],
    ['right, below 280', 'right', 0.01, 1100, 280],
    ['right, leaves the response 360 of the work area', 'right', 0.9, 1100, 740],
    ['right, a work area too narrow for both keeps the response', 'right', 0.3, 500, 140],
    ['right, never below 0', 'right', 0.3, 200, 0],
    ['below, within bounds', 'bottom', 0.5, 1100, 450],
    ['below, under 160', 'bottom', 0.05, 1100, 160],
    ['below, leaves 240 of the window height', 'bottom', 0.95, 1100, 660],
  ] as const)('%s', (_name, dock, fraction, workWidth, expected) => {
    expect(requestPaneSize({ dock, reqPaneFW: fraction, reqPaneFH: fraction }, window, workWidth)).toBe(expected);
  });
});

describe('stored tabs', () => {
  it('keeps only known types with a path', () => {
    expect(parseStoredTabs({
      tabs: [{ type: 'request', path: '/w/a.yaml' }, { type: 'bogus', path: '/x' }, { type: 'env', path: '' }, { type: 'env', path: 'globals' }],
      active: { type: 'env', path: 'globals' },
    })).toEqual({ tabs: [{ type: 'request', path: '/w/a.yaml' }, { type: 'env', path: 'globals' }], active: { type: 'env', path: 'globals' } });
    expect(parseStoredTabs({ tabs: 'no' })).toBeNull();
  });
});
