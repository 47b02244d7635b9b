// The key/value table's rules: one blank row always last, never empty, and
// the filter that shows once a table grows.

import { blankRow, isBlank, type Row } from './url';

export interface KvRow extends Row {
  secret?: boolean;
}

// Rows filled before the filter field appears.
export const FILTER_THRESHOLD = 6;

export function withTrailingBlank<T extends { key: string; value?: string }>(rows: T[], blank: () => T): T[] {
  if (rows.length === 0 || !isBlank(rows[rows.length - 1])) return [...rows, blank()];
  return rows;
}

export function removeAt<T extends { key: string; value?: string }>(rows: T[], index: number, blank: () => T): T[] {
  const next = rows.filter((_, i) => i !== index);
  return withTrailingBlank(next, blank);
}

export function showsFilter(rows: KvRow[], filter: string): boolean {
  return filter !== '' || rows.filter((r) => !isBlank(r)).length > FILTER_THRESHOLD;
}

export function rowMatches(row: KvRow, filter: string): boolean {
  if (filter === '') return true;
  const f = filter.toLowerCase();
  return row.key.toLowerCase().includes(f) || (!row.secret && row.value.toLowerCase().includes(f));
}

export { blankRow };
