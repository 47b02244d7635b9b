// Secret references of the open workspace that have no value on this
// machine: as the opened workspace lists them, and scanned again when the
// window regains focus.

import { core } from '../bridge';
import { app } from '../workspace/app.svelte';

export interface MissingSecret { reference: string; label: string }

class Missing {
  list = $state<MissingSecret[]>([]);

  // The list an opened or reloaded workspace came with.
  adopt(list: unknown): void {
    this.list = Array.isArray(list) ? (list as MissingSecret[]) : [];
  }

  async rescan(): Promise<void> {
    const root = app.workspace?.root;
    if (!root) return;
    try {
      const list = await core.scanMissingSecrets({ root });
      if (app.workspace?.root === root) this.list = Array.isArray(list) ? list : [];
    } catch {
      if (app.workspace?.root === root) this.list = [];
    }
  }

  drop(reference: string): void {
    this.list = this.list.filter((m) => m.reference !== reference);
  }
}

export const missing = new Missing();
