// The folder settings editors' unsaved state, kept per tab while it is open
// so that switching tabs loses nothing.

import { app } from '../workspace/app.svelte';
import { blankRow, withTrailingBlank } from '../editor/kv';
import type { InheritablePart } from '../editor/markers';
import type { FolderSettings } from './model';

export interface FolderDraft {
  path: string;
  stored: FolderSettings;
  edit: FolderSettings;
  part: InheritablePart;
}

const drafts = new Map<string, FolderDraft>();

// The stored settings as the editor edits them: a copy, with the key/value
// table's blank last row.
export function editable(settings: FolderSettings): FolderSettings {
  const copy = structuredClone($state.snapshot(settings)) as FolderSettings;
  copy.headers = withTrailingBlank(copy.headers, blankRow);
  return copy;
}

// The tab's draft, made from `stored` when the tab has none yet; null when
// the folder is gone.
export function folderDraft(tabId: string, path: string, stored: FolderSettings | null): FolderDraft | null {
  for (const id of drafts.keys()) if (!app.tabs.some((t) => t.id === id)) drafts.delete(id);
  const kept = drafts.get(tabId);
  if (kept && kept.path === path) return kept;
  if (!stored) return null;
  const draft = $state<FolderDraft>({ path, stored, edit: editable(stored), part: 'auth' });
  drafts.set(tabId, draft);
  return draft;
}

// After a save: the stored settings become the new starting point.
export function restart(draft: FolderDraft, stored: FolderSettings): void {
  draft.stored = stored;
  draft.edit = editable(stored);
}
