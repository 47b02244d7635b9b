// What the editors read around what they edit: the levels it inherits from
// and the names in scope, for a request and for a folder's settings alike.

import { app } from '../workspace/app.svelte';
import { parentFolder, sameRoot } from '../workspace/workspace';
import { levelsFor, scopeLists, type Level } from './inherit';
import { buildScope, type ScopeEntry, type ScopeVariable } from './refs';

export function requestLevels(path: string, lastDir: string | null | undefined): Level[] {
  const ws = app.workspace;
  if (!ws) return [];
  const dir = path ? path.slice(0, path.lastIndexOf('/')) : (lastDir ?? ws.root);
  return levelsFor(ws, dir);
}

// The levels above a folder's settings; none above the workspace's own.
export function folderLevels(path: string): Level[] {
  const ws = app.workspace;
  if (!ws || sameRoot(path, ws.root)) return [];
  return levelsFor(ws, parentFolder(path));
}

// The names in scope given the levels around and the variables of what is
// edited itself.
export function scopeFor(levels: Level[], own: unknown[]): Map<string, ScopeEntry> {
  const ws = app.workspace;
  return buildScope(
    ws?.root ?? '',
    scopeLists((ws?.globals ?? []) as ScopeVariable[], levels, app.activeEnv?.variables as ScopeVariable[] | undefined, own as ScopeVariable[]),
  );
}
