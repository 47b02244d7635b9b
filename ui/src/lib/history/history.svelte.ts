// The workspace's history as the sidebar and the palette show it: the
// newest 100 entries, reloaded whenever a workspace opens and after each
// change.

import { core } from '../bridge';
import { dialogs, notices } from '../frame/ui.svelte';
import type { HistoryEntry } from '../response/types';
import { settings } from '../workspace/app.svelte';

export const HISTORY_LIMIT = 100;

class History {
  entries = $state.raw<HistoryEntry[]>([]);
  paused = $state(settings.historyPaused());
  private root: string | null = null;

  async load(root: string | null): Promise<void> {
    this.root = root;
    if (!root) {
      this.entries = [];
      return;
    }
    try {
      const entries = await core.loadHistory({ workspaceRoot: root, limit: HISTORY_LIMIT });
      if (this.root === root) this.entries = entries;
    } catch {
      // The list stays as it was; the next change reloads it.
    }
  }

  private reload(): Promise<void> {
    return this.load(this.root);
  }

  // Recording failures are silent: they never hide the response.
  async append(root: string, entry: HistoryEntry): Promise<void> {
    try {
      await core.appendHistory({ workspaceRoot: root, entry });
    } catch {
      return;
    }
    if (root === this.root) await this.reload();
  }

  setPaused(paused: boolean): void {
    this.paused = paused;
    settings.setHistoryPaused(paused);
  }

  async remove(entry: HistoryEntry): Promise<void> {
    if (!this.root) return;
    try {
      await core.deleteHistoryEntry({ workspaceRoot: this.root, ts: entry.ts, url: entry.url });
    } catch (error) {
      notices.error('', error);
    }
    await this.reload();
  }

  async clear(): Promise<void> {
    if (!this.root) return;
    const ok = await dialogs.confirm({
      title: 'Clear history?',
      message: 'This will remove all history entries. This cannot be undone.',
      confirm: 'Clear',
      danger: true,
    });
    if (!ok) return;
    try {
      await core.clearHistory({ workspaceRoot: this.root });
    } catch (error) {
      notices.error('', error);
      return;
    }
    await this.reload();
    notices.notify('info', 'History cleared');
  }
}

export const history = new History();
