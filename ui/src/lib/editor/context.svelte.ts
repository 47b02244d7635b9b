// What the editor reads around a request: the levels it inherits from, the
// names in scope, and the application preferences.

import { core } from '../bridge';
import { app } from '../workspace/app.svelte';
import { levelsFor, scopeLists, type Level } from './inherit';
import { buildScope, type ScopeEntry, type ScopeVariable } from './refs';
import type { EditorState } from './model';

class Prefs {
  value = $state.raw<Record<string, unknown> | null>(null);
  loaded = false;
  load(): void {
    if (this.loaded) return;
    this.loaded = true;
    core.getAppPrefs().then((p) => (this.value = (p as Record<string, unknown>) ?? null), () => {});
  }
}

export const prefs = new Prefs();

export function requestLevels(path: string, lastDir: string | null | undefined): Level[] {
  const ws = app.workspace;
  if (!ws) return [];
  const dir = path ? path.slice(0, path.lastIndexOf('/')) : (lastDir ?? ws.root);
  return levelsFor(ws, dir);
}

export function requestScope(levels: Level[], state: EditorState): Map<string, ScopeEntry> {
  const ws = app.workspace;
  return buildScope(
    ws?.root ?? '',
    scopeLists((ws?.globals ?? []) as ScopeVariable[], levels, app.activeEnv?.variables as ScopeVariable[] | undefined, state.variables as ScopeVariable[]),
  );
}
