// When the quiet update check runs, and how download progress reads.

export const QUIET_CHECK_DELAY_MS = 3000;
export const QUIET_CHECK_INTERVAL_MS = 24 * 60 * 60 * 1000;

// A quiet check is due unless the last successful one is less than a day
// old, one is running, or an update is already known.
export function quietCheckDue(now: number, last: number | null, running: boolean, known: boolean): boolean {
  if (running || known) return false;
  return last === null || now - last >= QUIET_CHECK_INTERVAL_MS;
}

const MB = 1024 * 1024;

// The whole per cent done, or null while the size is unknown.
export function progressPercent(done: number, total: number): number | null {
  if (!(total > 0)) return null;
  return Math.min(100, Math.floor((done / total) * 100));
}

export function progressText(done: number, total: number): string {
  const percent = progressPercent(done, total);
  if (percent === null) return 'Downloading…';
  return `Downloading… ${percent}% (${(done / MB).toFixed(1)} / ${(total / MB).toFixed(1)} MB)`;
}
