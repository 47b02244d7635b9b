// The reopen stack: the last 20 closed tabs that have a path, each with the
// workspace it belongs to.

export interface ClosedTab {
  type: 'request' | 'env' | 'folder' | 'summary' | 'agents';
  path: string;
  root: string;
}

export const REOPEN_LIMIT = 20;

export class ReopenStack {
  private entries: ClosedTab[] = [];

  push(entry: ClosedTab): void {
    if (!entry.path) return;
    this.entries = [...this.entries, entry].slice(-REOPEN_LIMIT);
  }

  // Pops until an entry of `root` that `isOpen` does not hold.
  pop(root: string, isOpen: (entry: ClosedTab) => boolean): ClosedTab | null {
    while (this.entries.length > 0) {
      const entry = this.entries[this.entries.length - 1];
      this.entries = this.entries.slice(0, -1);
      if (entry.root === root && !isOpen(entry)) return entry;
    }
    return null;
  }

  get size(): number {
    return this.entries.length;
  }
}

// "1 tab has unsaved changes." or "{n} tabs have unsaved changes."
export function unsavedMessage(n: number): string {
  return n === 1 ? '1 tab has unsaved changes.' : `${n} tabs have unsaved changes.`;
}
