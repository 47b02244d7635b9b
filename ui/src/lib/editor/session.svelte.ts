// The editor state of request tabs and what acts on it: creating it from
// the stored request, the unsaved-changes mark, and saving.

import { core } from '../bridge';
import { dialogs, notices } from '../frame/ui.svelte';
import { app, type Tab } from '../workspace/app.svelte';
import { comparisonForm, fromStored, newState, sameComparison, saveForm, type Comparison, type EditorState, type StoredRequest } from './model';

export interface RequestTab extends Tab {
  editor: EditorState;
  baseline: Comparison;
}

function folderOf(path: string): string {
  const at = path.lastIndexOf('/');
  return at > 0 ? path.slice(0, at) : path;
}

// The editor state of a request tab, made on first use from the request the
// tab was opened with.
export function ensureEditor(tab: Tab): RequestTab {
  if (!tab.editor) {
    const stored = tab.request as StoredRequest | undefined;
    tab.editor = stored ? fromStored(stored) : newState();
    if (!tab.path && tab.editor.name === 'Untitled' && stored?.name) tab.editor.name = stored.name;
    tab.baseline = tab.path ? comparisonForm(tab.editor) : comparisonForm(newState(tab.editor.protocol));
  }
  return tab as RequestTab;
}

export function isChanged(tab: RequestTab): boolean {
  return !sameComparison(comparisonForm(tab.editor), tab.baseline);
}

export function saveTooltip(tab: RequestTab): string {
  if (!tab.path) return 'Save request…';
  return tab.dirty ? 'Save request (unsaved changes)' : 'Save request';
}

// The secret-bearing parts as the store left them (references in place of
// values) replace what was typed, so that the next save does not move the
// same values again.
function takeStoredSecrets(state: EditorState, stored: StoredRequest): void {
  const reloaded = fromStored(stored);
  state.id = reloaded.id;
  state.auth = reloaded.auth;
  state.tls = reloaded.tls;
  state.variables = reloaded.variables;
}

export async function saveTab(tab: RequestTab): Promise<boolean> {
  const workspace = app.workspace;
  // Without an open workspace there is nowhere to save to.
  if (!workspace) return false;
  const state = tab.editor;
  let path = tab.path;
  if (!path) {
    const name = await dialogs.text({
      title: 'Save request',
      field: { initial: state.name === 'Untitled' ? '' : state.name, placeholder: 'Request name' },
      confirm: 'Save',
    });
    if (!name) return false;
    try {
      path = await core.createRequest({ dir: tab.lastDir ?? workspace.root, name, protocol: String(state.protocol) });
      const created = await core.loadRequest({ path });
      state.id = created.id;
      state.name = name;
    } catch (error) {
      notices.error('Save failed: ', error);
      return false;
    }
  }
  try {
    const saved = await core.saveRequest({ path, request: saveForm(state) });
    const stored = (await core.loadRequest({ path: saved })) as StoredRequest;
    takeStoredSecrets(state, stored);
    const previous = tab.path;
    tab.baseline = comparisonForm(state);
    tab.dirty = false;
    tab.title = state.name;
    tab.request = stored;
    if (!previous) {
      tab.path = saved;
      app.storeTabs();
    } else if (previous !== saved) app.followPath(previous, saved);
    await app.reload();
    notices.notify('info', 'Saved');
    return true;
  } catch (error) {
    notices.error('Save failed: ', error);
    return false;
  }
}

// How the tabs that are not requests save: their editor registers its save
// while it is shown, so the save shortcut has one handler for every tab.
const savers = new Map<string, () => unknown>();

export function registerSave(tabId: string, save: () => unknown): () => void {
  savers.set(tabId, save);
  return () => {
    if (savers.get(tabId) === save) savers.delete(tabId);
  };
}

export function saveActive(): void {
  const tab = app.activeTab;
  if (!tab || !app.workspace) return;
  if (tab.type === 'request') void saveTab(ensureEditor(tab));
  else void savers.get(tab.id)?.();
}

export { folderOf };

// The request as it stands in the editor, as sending, copying as code and
// the history read it from the tab: the stored form with the URL whole (its
// query in it, as the table keeps them in step) and no separate rows.
export function sendForm(state: EditorState): StoredRequest {
  return { ...saveForm(state), url: state.url, query: [] };
}
