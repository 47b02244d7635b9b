// The front end's own settings in the webview's local storage. Reads never
// fail: an unreadable or malformed value counts as absent and the default
// applies; writes that the storage refuses are dropped.

export const PREFIX = 'quoll:';

export type ThemePref = 'dark' | 'light' | 'auto';

export interface RecentWorkspace {
  root: string;
  name: string;
  openedAt: number;
}

export interface PaneSizes {
  sidebarF: number;
  reqPaneFW: number;
  reqPaneFH: number;
  dock: 'right' | 'bottom';
}

export type StoredTabType = 'request' | 'env' | 'folder' | 'summary' | 'agents';
export interface StoredTab {
  type: StoredTabType;
  path: string;
}
export interface StoredTabs {
  tabs: StoredTab[];
  active: StoredTab | null;
}

export const RECENT_LIMIT = 10;
export const TAB_TYPES: readonly StoredTabType[] = ['request', 'env', 'folder', 'summary', 'agents'];

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export class LocalSettings {
  constructor(private readonly store: KeyValueStore | null) {}

  raw(key: string): string | null {
    try {
      return this.store ? this.store.getItem(PREFIX + key) : null;
    } catch {
      return null;
    }
  }

  write(key: string, value: string): void {
    try {
      this.store?.setItem(PREFIX + key, value);
    } catch {
      // A full or refused storage drops the write.
    }
  }

  remove(key: string): void {
    try {
      this.store?.removeItem(PREFIX + key);
    } catch {
      // As above.
    }
  }

  private json(key: string): unknown {
    const text = this.raw(key);
    if (text === null) return undefined;
    try {
      return JSON.parse(text);
    } catch {
      return undefined;
    }
  }

  theme(): ThemePref {
    return parseTheme(this.raw('theme'));
  }
  setTheme(theme: ThemePref): void {
    this.write('theme', theme);
  }

  lastWorkspace(): string | null {
    const root = this.raw('lastWorkspace');
    return root ? root : null;
  }
  setLastWorkspace(root: string | null): void {
    if (root === null) this.remove('lastWorkspace');
    else this.write('lastWorkspace', root);
  }

  recentWorkspaces(): RecentWorkspace[] {
    return parseRecents(this.json('recentWorkspaces'));
  }
  setRecentWorkspaces(list: RecentWorkspace[]): void {
    this.write('recentWorkspaces', JSON.stringify(list.slice(0, RECENT_LIMIT)));
  }

  paneSizes(window: { width: number; height: number }): PaneSizes {
    return parsePaneSizes(this.json('paneSizes'), window);
  }
  setPaneSizes(sizes: PaneSizes): void {
    this.write('paneSizes', JSON.stringify(sizes));
  }

  openTabs(root: string): StoredTabs | null {
    return parseStoredTabs(this.json('openTabs:' + root));
  }
  setOpenTabs(root: string, tabs: StoredTabs): void {
    this.write('openTabs:' + root, JSON.stringify(tabs));
  }

  // undefined: nothing stored; '' : the user chose no environment.
  lastEnv(root: string): string | undefined {
    const id = this.raw('lastEnv:' + root);
    return id === null ? undefined : id;
  }
  setLastEnv(root: string, id: string | null): void {
    if (id === null) this.remove('lastEnv:' + root);
    else this.write('lastEnv:' + root, id);
  }

  historyPaused(): boolean {
    return this.raw('historyPaused') === '1';
  }
  setHistoryPaused(paused: boolean): void {
    this.write('historyPaused', paused ? '1' : '');
  }

  lastUpdateCheck(): number | null {
    const value = Number(this.raw('lastUpdateCheck') ?? NaN);
    return Number.isFinite(value) ? value : null;
  }
  setLastUpdateCheck(ms: number): void {
    this.write('lastUpdateCheck', String(ms));
  }

  kvKeyW(): number {
    return parseKeyWidth(this.raw('kvKeyW'));
  }
  setKvKeyW(width: number): void {
    this.write('kvKeyW', String(Math.max(KEY_WIDTH_MIN, Math.round(width))));
  }

  flag(key: 'responsePretty' | 'responseWrap'): boolean {
    return this.raw(key) !== '0';
  }
  setFlag(key: 'responsePretty' | 'responseWrap', on: boolean): void {
    this.write(key, on ? '1' : '0');
  }

  sourceControlHeight(): number | null {
    const text = this.raw('sourceControlHeight');
    const value = text === null ? NaN : Number(text);
    return Number.isFinite(value) && value >= 60 ? value : null;
  }
  setSourceControlHeight(px: number | null): void {
    if (px === null) this.remove('sourceControlHeight');
    else this.write('sourceControlHeight', String(Math.round(px)));
  }

  runDelayMs(): number {
    const value = Number(this.raw('runDelayMs') ?? '0');
    return Number.isFinite(value) ? value : 0;
  }
  setRunDelayMs(ms: number): void {
    this.write('runDelayMs', String(ms));
  }

  runIterations(): number {
    const value = Math.trunc(Number(this.raw('runIterations') ?? '1'));
    return Number.isFinite(value) && value >= 1 ? value : 1;
  }
  setRunIterations(n: number): void {
    this.write('runIterations', String(Math.max(1, Math.trunc(n) || 1)));
  }
}

export function parseTheme(value: string | null): ThemePref {
  return value === 'light' || value === 'auto' ? value : 'dark';
}

export function parseRecents(value: unknown): RecentWorkspace[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const list: RecentWorkspace[] = [];
  for (const entry of value) {
    if (!entry || typeof entry !== 'object') continue;
    const { root, name, openedAt } = entry as Record<string, unknown>;
    if (typeof root !== 'string' || root === '' || seen.has(root)) continue;
    seen.add(root);
    list.push({
      root,
      name: typeof name === 'string' ? name : '',
      openedAt: typeof openedAt === 'number' && Number.isFinite(openedAt) ? openedAt : 0,
    });
    if (list.length === RECENT_LIMIT) break;
  }
  return list;
}

// Moves `entry` to the front, one entry per root, at most ten.
export function pushRecent(list: RecentWorkspace[], entry: RecentWorkspace): RecentWorkspace[] {
  return [entry, ...list.filter((item) => item.root !== entry.root)].slice(0, RECENT_LIMIT);
}

const SIDEBAR_PX = 260;
const REQ_PANE_W_PX = 520;
const REQ_PANE_H_PX = 320;

export function parsePaneSizes(value: unknown, window: { width: number; height: number }): PaneSizes {
  const width = Math.max(1, window.width);
  const height = Math.max(1, window.height);
  const defaults: PaneSizes = {
    sidebarF: SIDEBAR_PX / width,
    reqPaneFW: REQ_PANE_W_PX / width,
    reqPaneFH: REQ_PANE_H_PX / height,
    dock: 'right',
  };
  if (!value || typeof value !== 'object' || Array.isArray(value)) return defaults;
  const stored = value as Record<string, unknown>;
  const fraction = (key: string, pixelKey: string, pixels: number, whole: number): number => {
    const f = stored[key];
    if (typeof f === 'number' && Number.isFinite(f) && f >= 0) return f;
    const px = stored[pixelKey];
    if (typeof px === 'number' && Number.isFinite(px) && px >= 0) return px / whole;
    return pixels / whole;
  };
  return {
    sidebarF: fraction('sidebarF', 'sidebarW', SIDEBAR_PX, width),
    reqPaneFW: fraction('reqPaneFW', 'reqPaneW', REQ_PANE_W_PX, width),
    reqPaneFH: fraction('reqPaneFH', 'reqPaneH', REQ_PANE_H_PX, height),
    dock: stored.dock === 'bottom' ? 'bottom' : 'right',
  };
}

// The sidebar's width in pixels for a window: between 180 and the smaller
// of 520 and the window width less 360, never below 0.
export function sidebarWidth(fraction: number, windowWidth: number): number {
  const upper = Math.min(520, windowWidth - 360);
  return Math.max(0, Math.min(Math.max(fraction * windowWidth, 180), upper));
}

// The request pane beside the response: at least 280 pixels wide and at
// most the work area's width less 360 (what the response keeps); docked
// below it, at least 160 high and at most the window height less 240.
// Where both bounds can't hold, the response's room wins; never below 0.
export function requestPaneSize(
  sizes: Pick<PaneSizes, 'dock' | 'reqPaneFW' | 'reqPaneFH'>,
  window: { width: number; height: number },
  workWidth: number,
): number {
  const [wanted, lower, upper] = sizes.dock === 'right'
    ? [sizes.reqPaneFW * window.width, 280, workWidth - 360]
    : [sizes.reqPaneFH * window.height, 160, window.height - 240];
  return Math.max(0, Math.min(Math.max(wanted, lower), upper));
}

function parseStoredTab(value: unknown): StoredTab | null {
  if (!value || typeof value !== 'object') return null;
  const { type, path } = value as Record<string, unknown>;
  if (typeof type !== 'string' || !TAB_TYPES.includes(type as StoredTabType)) return null;
  if (typeof path !== 'string' || path === '') return null;
  return { type: type as StoredTabType, path };
}

export function parseStoredTabs(value: unknown): StoredTabs | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const { tabs, active } = value as Record<string, unknown>;
  if (!Array.isArray(tabs)) return null;
  return {
    tabs: tabs.map(parseStoredTab).filter((tab): tab is StoredTab => tab !== null),
    active: parseStoredTab(active),
  };
}

export const KEY_WIDTH_DEFAULT = 200;
export const KEY_WIDTH_MIN = 60;

export function parseKeyWidth(text: string | null): number {
  const value = text === null ? NaN : Number(text);
  return Number.isFinite(value) && value >= KEY_WIDTH_MIN ? value : KEY_WIDTH_DEFAULT;
}
