// What a request takes from the levels around it, read from the opened
// workspace: the workspace settings, then its folders from the outermost
// inwards. The core applies the same rules when it resolves.

import type { Auth } from './model';
import type { Row } from './url';
import type { ScopeVariable } from './refs';

export interface Level {
  source: string; // the folder's name, or the workspace's settings
  variables?: ScopeVariable[];
  auth?: Auth | null;
  headers?: Row[];
  preScript?: string;
  postScript?: string;
  timeoutMs?: number | null;
  followRedirects?: boolean | null;
  maxRedirects?: number | null;
}

export const WORKSPACE_SOURCE = 'Workspace';

interface FolderLike extends Level {
  type?: string;
  name: string;
  path: string;
  nodes?: FolderLike[];
}

// The levels above a request, outermost first: the workspace settings and
// each folder on the way down to `dir`.
export function levelsFor(
  workspace: { root: string; rootSettings?: unknown; nodes: unknown[] },
  dir: string,
): Level[] {
  const levels: Level[] = [{ ...((workspace.rootSettings as Level) ?? {}), source: WORKSPACE_SOURCE }];
  let nodes = workspace.nodes as FolderLike[];
  for (;;) {
    const folder = nodes.find((n) => n.type === 'folder' && (dir === n.path || dir.startsWith(n.path + '/')));
    if (!folder) break;
    levels.push({ ...folder, source: folder.name });
    if (folder.path === dir) break;
    nodes = folder.nodes ?? [];
  }
  return levels;
}

export interface InheritedHeader {
  key: string;
  value: string;
  source: string;
}

export function inheritedHeaders(levels: Level[], own: Row[]): InheritedHeader[] {
  const byName = new Map<string, InheritedHeader>();
  for (const level of levels)
    for (const h of level.headers ?? []) {
      if (h.enabled === false || !h.key) continue;
      const name = h.key.toLowerCase();
      byName.delete(name);
      byName.set(name, { key: h.key, value: h.value ?? '', source: level.source });
    }
  const ownNames = new Set(own.filter((r) => r.key).map((r) => r.key.toLowerCase()));
  return [...byName.entries()].filter(([name]) => !ownNames.has(name)).map(([, h]) => h);
}

// The nearest level whose auth is set: neither inherit nor absent.
export function inheritedAuth(levels: Level[]): { auth: Auth; source: string } | null {
  for (let i = levels.length - 1; i >= 0; i--) {
    const auth = levels[i].auth;
    if (auth && auth.type !== 'inherit') return { auth, source: levels[i].source };
  }
  return null;
}

export function inheritedScripts(levels: Level[], which: 'preScript' | 'postScript'): { source: string; script: string }[] {
  return levels.filter((l) => (l[which] ?? '').trim() !== '').map((l) => ({ source: l.source, script: l[which]! }));
}

export const DEFAULTS = { timeoutMs: 30000, followRedirects: true, maxRedirects: 10 } as const;
export const PREFS_SOURCE = 'Settings';
export const DEFAULT_SOURCE = 'Default';

export type SettingKey = keyof typeof DEFAULTS;

export function inheritedSetting<K extends SettingKey>(
  levels: Level[],
  prefs: Partial<Record<SettingKey, unknown>> | null,
  key: K,
): { value: (typeof DEFAULTS)[K] extends boolean ? boolean : number; source: string } {
  type V = (typeof DEFAULTS)[K] extends boolean ? boolean : number;
  for (let i = levels.length - 1; i >= 0; i--) {
    const v = levels[i][key];
    if (v !== undefined && v !== null) return { value: v as V, source: levels[i].source };
  }
  const pref = prefs?.[key];
  if (pref !== undefined && pref !== null) return { value: pref as V, source: PREFS_SOURCE };
  return { value: DEFAULTS[key] as V, source: DEFAULT_SOURCE };
}

// Names and values in scope for a request, in resolution order.
export function scopeLists(
  globals: ScopeVariable[],
  levels: Level[],
  environment: ScopeVariable[] | undefined,
  own: ScopeVariable[],
): ScopeVariable[][] {
  return [globals, ...levels.map((l) => l.variables ?? []), environment ?? [], own];
}
