// The history list grouped by local calendar day, newest first, with the
// labels and row texts of the sidebar's History section.

import type { HistoryEntry } from '../response/types';

export interface DayGroup {
  key: string; // local "YYYY-MM-DD"
  label: string;
  entries: HistoryEntry[];
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const two = (n: number) => String(n).padStart(2, '0');

function dayKey(d: Date): string {
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function dayLabel(tsSeconds: number, now: Date): string {
  const d = new Date(tsSeconds * 1000);
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (dayKey(d) === dayKey(now)) return 'Today';
  if (dayKey(d) === dayKey(yesterday)) return 'Yesterday';
  const base = `${d.getDate()} ${MONTHS[d.getMonth()]}`;
  return d.getFullYear() === now.getFullYear() ? base : `${base} ${d.getFullYear()}`;
}

// Entries keep their order (the core answers newest first).
export function groupByDay(entries: HistoryEntry[], now: Date): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const entry of entries) {
    const key = dayKey(new Date(entry.ts * 1000));
    const last = groups[groups.length - 1];
    if (last && last.key === key) last.entries.push(entry);
    else groups.push({ key, label: dayLabel(entry.ts, now), entries: [entry] });
  }
  return groups;
}

export function methodBadge(method: string): string {
  const m = method.toUpperCase();
  return m === 'DELETE' ? 'DEL' : m === 'OPTIONS' ? 'OPT' : m;
}

export function clockText(tsSeconds: number): string {
  const d = new Date(tsSeconds * 1000);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function entryKey(entry: { ts: number; url: string }): string {
  return `${entry.ts} ${entry.url}`;
}
