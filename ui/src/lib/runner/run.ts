// A folder run as data: its items, the running totals that the summary
// bar and the report read, and the texts they show. Totals are kept as
// items change, so a long run never walks its whole list to show them.

export type ItemStatus = 'pending' | 'running' | 'ok' | 'failed' | 'error' | 'skipped';

export interface TestOutcome {
  name: string;
  passed: boolean;
  error?: string | null;
}

export interface RunItem {
  path: string;
  name: string;
  method: string;
  protocol: string;
  iteration: number; // from 1
  status: ItemStatus;
  code: number | null;
  timingMs: number | null;
  tests: TestOutcome[];
  error: string | null;
}

export interface RunRequest {
  path: string;
  name: string;
  method: string;
  protocol: string;
}

// A run holds one item per request per iteration in page memory.
export const MAX_RUN_ITEMS = 1_000_000;

export const CODE_CLASSES = ['2xx', '3xx', '4xx', '5xx', '402', '418', 'other'] as const;
export type CodeClass = (typeof CODE_CLASSES)[number];

export function codeClass(code: number): CodeClass {
  if (code === 402) return '402';
  if (code === 418) return '418';
  if (code >= 200 && code < 300) return '2xx';
  if (code >= 300 && code < 400) return '3xx';
  if (code >= 400 && code < 500) return '4xx';
  if (code >= 500 && code < 600) return '5xx';
  return 'other';
}

export function isHttp(protocol: string): boolean {
  return protocol === '' || protocol === 'http';
}

export function buildItems(requests: RunRequest[], iterations: number): RunItem[] {
  const items: RunItem[] = [];
  for (let iteration = 1; iteration <= iterations; ++iteration)
    for (const r of requests)
      items.push({
        ...r, iteration, status: isHttp(r.protocol) ? 'pending' : 'skipped', code: null, timingMs: null, tests: [], error: null,
      });
  return items;
}

export interface Totals {
  byStatus: Record<ItemStatus, number>;
  byClass: Record<CodeClass, number>;
  noResponse: number;
  testsPassed: number;
  testsFailed: number;
  timeSum: number;
  timed: number;
}

export function emptyTotals(): Totals {
  return {
    byStatus: { pending: 0, running: 0, ok: 0, failed: 0, error: 0, skipped: 0 },
    byClass: { '2xx': 0, '3xx': 0, '4xx': 0, '5xx': 0, '402': 0, '418': 0, other: 0 },
    noResponse: 0,
    testsPassed: 0,
    testsFailed: 0,
    timeSum: 0,
    timed: 0,
  };
}

// Adds (sign 1) or takes away (sign -1) one item's share of the totals.
export function count(totals: Totals, item: RunItem, sign: 1 | -1): void {
  totals.byStatus[item.status] += sign;
  if (item.code !== null) totals.byClass[codeClass(item.code)] += sign;
  else if (item.status === 'error') totals.noResponse += sign;
  for (const t of item.tests) {
    if (t.passed) totals.testsPassed += sign;
    else totals.testsFailed += sign;
  }
  if (item.timingMs !== null) {
    totals.timeSum += sign * item.timingMs;
    totals.timed += sign;
  }
}

export function totalsOf(items: RunItem[]): Totals {
  const totals = emptyTotals();
  for (const item of items) count(totals, item, 1);
  return totals;
}

// Items that run, and of those the ones that have ended.
export function progressOf(totals: Totals, itemCount: number): { finished: number; total: number } {
  const total = itemCount - totals.byStatus.skipped;
  const open = totals.byStatus.pending + totals.byStatus.running;
  return { finished: Math.max(0, total - open), total };
}

export function passRate(totals: Totals): number {
  const all = totals.testsPassed + totals.testsFailed;
  return all === 0 ? 0 : Math.round((totals.testsPassed / all) * 100);
}

export function averageTime(totals: Totals): number {
  return totals.timed === 0 ? 0 : Math.round(totals.timeSum / totals.timed);
}

// "{n}ms" below a second, "{x.x}s" below a minute, else "{m}m {s}s".
export function duration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  if (ms < 60000) return `${(ms / 1000).toFixed(1)}s`;
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

export const STATUS_GLYPHS: Record<ItemStatus, string> = {
  pending: '○', running: '◌', ok: '✓', failed: '✕', error: '!', skipped: '–',
};

export function statusLabel(item: Pick<RunItem, 'status' | 'tests'>): string {
  if (item.status === 'ok') return item.tests.length ? 'passed' : 'ok';
  return item.status;
}

export function testsPassed(item: RunItem): number {
  return item.tests.filter((t) => t.passed).length;
}

// The lines of an item's detail: failed tests, then its own error.
export function failureLines(item: RunItem): string[] {
  const lines = item.tests.filter((t) => !t.passed).map((t) => `✕ ${t.name}${t.error ? ` — ${t.error}` : ''}`);
  if (item.error) lines.push(`! ${item.error}`);
  return lines;
}

// "run-report-{slug}-{YYYYMMDD}-{HHMM}.html" in local time.
export function reportFileName(folderName: string, startedAt: number): string {
  const slug = folderName.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '') || 'run';
  const d = new Date(startedAt);
  const two = (n: number) => String(n).padStart(2, '0');
  return `run-report-${slug}-${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}.html`;
}
