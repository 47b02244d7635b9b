// Where each item of a long list starts when items take one or more
// fixed-height rows and grow as they finish: a Fenwick tree of row counts,
// so an update and a lookup cost a logarithm of the list's length.

export class RowIndex {
  private readonly sizes: Int32Array;
  private readonly tree: Int32Array; // 1-based
  private top = 1; // the largest power of two not above the length

  constructor(readonly length: number) {
    this.sizes = new Int32Array(length).fill(1);
    this.tree = new Int32Array(length + 1);
    // Every size is 1: node i covers (i - lowbit(i), i].
    for (let i = 1; i <= length; ++i) this.tree[i] = i & -i;
    while (this.top * 2 <= length) this.top *= 2;
  }

  size(item: number): number {
    return this.sizes[item];
  }

  set(item: number, rows: number): void {
    const delta = rows - this.sizes[item];
    if (delta === 0) return;
    this.sizes[item] = rows;
    for (let i = item + 1; i <= this.length; i += i & -i) this.tree[i] += delta;
  }

  // Rows of the items before `item`.
  rowOf(item: number): number {
    let sum = 0;
    for (let i = item; i > 0; i -= i & -i) sum += this.tree[i];
    return sum;
  }

  total(): number {
    return this.rowOf(this.length);
  }

  // The item that shows row `row` and which of its rows that is.
  at(row: number): { item: number; offset: number } {
    let position = 0;
    let remaining = row;
    for (let step = this.top; step > 0; step >>= 1) {
      const next = position + step;
      if (next <= this.length && this.tree[next] <= remaining) {
        position = next;
        remaining -= this.tree[next];
      }
    }
    return { item: Math.min(position, this.length - 1), offset: position >= this.length ? 0 : remaining };
  }
}
