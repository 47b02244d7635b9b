// The environment editors' unsaved state, kept per tab while it is open so
// that switching tabs loses nothing.

import { app } from '../workspace/app.svelte';
import { GLOBALS_ID, toVariable, variablesDiffer, type EnvRecord, type Variable } from './model';

export interface Row extends Variable {
  // Display state only: the stored secret when revealed, and whether it is.
  loaded?: string;
  revealed?: boolean;
  result?: { ok: boolean; text: string } | null;
}

export interface Draft {
  tabId: string;
  path: string;
  stored: EnvRecord;
  name: string;
  color: string;
  rows: Row[];
}

const drafts = new Map<string, Draft>();

// The stored environment a tab shows, from the opened workspace.
export function storedFor(path: string): EnvRecord | null {
  const ws = app.workspace;
  if (!ws) return null;
  if (path === GLOBALS_ID)
    return { id: GLOBALS_ID, name: 'Globals', color: '', variables: (ws.globals ?? []).map(toVariable) };
  const at = ws.environmentPaths.indexOf(path);
  if (at < 0) return null;
  const env = ws.environments[at];
  return { id: env.id, name: env.name, color: env.color ?? '', variables: (env.variables ?? []).map(toVariable) };
}

export function freshDraft(tabId: string, path: string, stored: EnvRecord): Draft {
  const rows: Row[] = stored.variables.map((v) => ({ ...v }));
  rows.push({ key: '', value: '', enabled: true, secret: false, script: false, reference: '' });
  return { tabId, path, stored, name: stored.name, color: stored.color, rows };
}

export function draftFor(tabId: string, path: string): Draft | null {
  for (const id of drafts.keys()) if (!app.tabs.some((t) => t.id === id)) drafts.delete(id);
  const kept = drafts.get(tabId);
  if (kept && kept.path === path) return kept;
  const stored = storedFor(path);
  if (!stored) return null;
  const draft = $state(freshDraft(tabId, path, stored));
  drafts.set(tabId, draft);
  return draft;
}

export function dropDraft(tabId: string): void {
  drafts.delete(tabId);
}

export function isChanged(draft: Draft): boolean {
  return draft.name !== draft.stored.name || draft.color !== draft.stored.color || variablesDiffer(draft.rows, draft.stored.variables);
}

export function savedVariables(rows: readonly Row[]): Variable[] {
  return rows.filter((r) => r.key !== '').map(({ key, value, enabled, secret, script, reference }) => ({ key, value, enabled, secret, script, reference }));
}
