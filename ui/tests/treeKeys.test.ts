import { describe, expect, it } from 'vitest';
import { treeKey, type KeyRow } from '../src/lib/sidebar/treeKeys';

// api/            0  folder, open
//   users/        1  folder, closed
//   list          1  request
//   get           1  request with examples, shown
//     200 ok      2  example
// ping            0  request
const rows: KeyRow[] = [
  { depth: 0, expandable: true, open: true },
  { depth: 1, expandable: true, open: false },
  { depth: 1, expandable: false, open: false },
  { depth: 1, expandable: true, open: true },
  { depth: 2, expandable: false, open: false },
  { depth: 0, expandable: false, open: false },
];

describe('tree keys', () => {
  it('move, open, close and act as a desktop tree does', () => {
    const cases: [number, string, ReturnType<typeof treeKey>][] = [
      [0, 'ArrowDown', { kind: 'move', to: 1 }],
      [5, 'ArrowDown', { kind: 'move', to: 5 }],
      [0, 'ArrowUp', { kind: 'move', to: 0 }],
      [3, 'Home', { kind: 'move', to: 0 }],
      [1, 'End', { kind: 'move', to: 5 }],
      [1, 'ArrowRight', { kind: 'expand' }],
      [0, 'ArrowRight', { kind: 'move', to: 1 }],
      [3, 'ArrowRight', { kind: 'move', to: 4 }],
      [2, 'ArrowRight', null],
      [0, 'ArrowLeft', { kind: 'collapse' }],
      [3, 'ArrowLeft', { kind: 'collapse' }],
      [2, 'ArrowLeft', { kind: 'move', to: 0 }],
      [4, 'ArrowLeft', { kind: 'move', to: 3 }],
      [5, 'ArrowLeft', null],
      [2, 'Enter', { kind: 'activate' }],
      [1, ' ', { kind: 'activate' }],
      [2, 'a', null],
      [9, 'ArrowUp', { kind: 'move', to: 4 }],
    ];
    for (const [at, key, action] of cases) expect(treeKey(rows, at, key), `${key} at ${at}`).toEqual(action);
  });

  it('does nothing in an empty tree', () => {
    expect(treeKey([], 0, 'ArrowDown')).toBeNull();
  });

  it('does not step into an open folder that shows nothing', () => {
    expect(treeKey([{ depth: 0, expandable: true, open: true }, { depth: 0, expandable: false, open: false }], 0, 'ArrowRight')).toBeNull();
  });
});
