// Small display helpers shared by every screen.

export const IS_APPLE = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform);
export const FILE_MANAGER = IS_APPLE
  ? 'Finder'
  : typeof navigator !== 'undefined' && /Win/.test(navigator.platform)
    ? 'Explorer'
    : 'File Manager';

export function shortcut(key: string, shift = false, apple = IS_APPLE): string {
  if (apple) return (shift ? '⇧' : '') + '⌘' + key;
  return 'Ctrl+' + (shift ? 'Shift+' : '') + key;
}

// "{n}s", "{n}m", "{n}h" or "{n}d" from the whole units elapsed.
export function age(fromSeconds: number, nowSeconds: number): string {
  const s = Math.max(0, Math.floor(nowSeconds - fromSeconds));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86400)}d`;
}

// Replaces the home-folder prefix by "~"; with a drive letter the
// comparison ignores case and treats both slashes alike.
export function tildePath(path: string, home: string | null): string {
  if (!home) return path;
  const h = home.replace(/[\\/]+$/, '');
  if (h === '') return path;
  const drive = /^[A-Za-z]:/.test(h);
  const norm = (p: string) => (drive ? p.replace(/\\/g, '/').toLowerCase() : p);
  const np = norm(path);
  const nh = norm(h);
  if (np === nh) return '~';
  if (np.startsWith(nh + '/') || (drive && np.startsWith(nh + '\\'))) return '~' + path.slice(h.length);
  return path;
}

export function timeOfDay(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

// A message cut into plain and bold runs: each of `bold`, in order, is
// bold where it next occurs; a text not found is skipped.
export function boldRuns(message: string, bold: readonly string[] = []): { text: string; bold: boolean }[] {
  const runs: { text: string; bold: boolean }[] = [];
  let at = 0;
  for (const part of bold) {
    if (part === '') continue;
    const found = message.indexOf(part, at);
    if (found < 0) continue;
    if (found > at) runs.push({ text: message.slice(at, found), bold: false });
    runs.push({ text: part, bold: true });
    at = found + part.length;
  }
  if (at < message.length) runs.push({ text: message.slice(at), bold: false });
  return runs;
}
