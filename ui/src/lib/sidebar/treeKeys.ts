// The tree's keys: the tree is one stop of the Tab order and the arrows
// move within it, as in a desktop file tree. Up and Down step through the
// rows shown, Home and End jump to either end, Right opens a closed row or
// steps into an open one, Left closes an open row or steps out to its
// parent, Enter and Space act as a click.

export interface KeyRow {
  depth: number;
  // A folder, or a request whose saved examples can be shown below it.
  expandable: boolean;
  open: boolean;
}

export type TreeKeyAction =
  | { kind: 'move'; to: number }
  | { kind: 'expand' }
  | { kind: 'collapse' }
  | { kind: 'activate' };

export function treeKey(rows: readonly KeyRow[], at: number, key: string): TreeKeyAction | null {
  if (rows.length === 0) return null;
  const here = Math.min(Math.max(at, 0), rows.length - 1);
  const row = rows[here];
  switch (key) {
    case 'ArrowDown':
      return { kind: 'move', to: Math.min(rows.length - 1, here + 1) };
    case 'ArrowUp':
      return { kind: 'move', to: Math.max(0, here - 1) };
    case 'Home':
      return { kind: 'move', to: 0 };
    case 'End':
      return { kind: 'move', to: rows.length - 1 };
    case 'ArrowRight':
      if (!row.expandable) return null;
      if (!row.open) return { kind: 'expand' };
      return here + 1 < rows.length && rows[here + 1].depth > row.depth ? { kind: 'move', to: here + 1 } : null;
    case 'ArrowLeft':
      if (row.expandable && row.open) return { kind: 'collapse' };
      for (let i = here - 1; i >= 0; --i) if (rows[i].depth < row.depth) return { kind: 'move', to: i };
      return null;
    case 'Enter':
    case ' ':
      return { kind: 'activate' };
  }
  return null;
}
