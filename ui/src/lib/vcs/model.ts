// A git repository's state as the source-control panel shows it: each
// changed path named as the workspace's own item and put in a category, the
// list sorted, the counts summed up in one line, and the texts of the
// panel's controls that depend on the branch's distance from its upstream.

import type { TreeNode, Workspace } from '../workspace/workspace';

export type ChangeKind = 'added' | 'modified' | 'deleted' | 'renamed' | 'untracked' | 'conflicted';

export interface GitEntry {
  path: string;
  change: ChangeKind;
}

export interface GitStatus {
  branch: string | null;
  upstream: string | null;
  hasRemote: boolean;
  ahead: number;
  behind: number;
  entries: GitEntry[];
  hasConflicts: boolean;
}

export interface FieldChange {
  label: string;
  before: string;
  after: string;
}

export interface FileDiff {
  kind: 'request' | 'text';
  overall?: ChangeKind;
  changes: FieldChange[];
  text: string;
}

export type Category = 'request' | 'environment' | 'settings' | 'config' | 'folder' | 'file';

// The order in which categories sort and are counted.
export const CATEGORIES: readonly Category[] = ['request', 'environment', 'settings', 'config', 'folder', 'file'];

export const CATEGORY_LABELS: Record<Category, string> = {
  request: 'request',
  environment: 'environment',
  settings: 'folder settings',
  config: 'workspace config',
  folder: 'folder',
  file: 'file',
};

export const BADGES: Record<ChangeKind, { letter: string; title: string }> = {
  added: { letter: 'A', title: 'Added' },
  modified: { letter: 'M', title: 'Modified' },
  deleted: { letter: 'D', title: 'Deleted' },
  renamed: { letter: 'R', title: 'Renamed' },
  untracked: { letter: 'U', title: 'Untracked (new)' },
  conflicted: { letter: '!', title: 'Conflicted — resolve in your git tool' },
};

export interface Change {
  path: string;
  change: ChangeKind;
  category: Category;
  name: string;
}

export function categorize(path: string): Category {
  if (path.endsWith('.request.yaml')) return 'request';
  if (path.startsWith('.env/') && path.endsWith('.env.yaml')) return 'environment';
  if (path === 'settings.yaml' || path.endsWith('/settings.yaml')) return 'settings';
  if (path === 'quoll.workspace.yaml' || path === '.gitignore' || path.endsWith('.order.yaml')) return 'config';
  if (path.endsWith('/')) return 'folder';
  return 'file';
}

function lastPart(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

function withoutSuffix(text: string, suffix: string): string {
  return text.endsWith(suffix) ? text.slice(0, -suffix.length) : text;
}

// The names of the open workspace's requests and environments by their
// paths relative to its root, as git names the files.
export function workspaceNames(workspace: Workspace | null): Map<string, string> {
  const names = new Map<string, string>();
  if (!workspace) return names;
  const prefix = workspace.root.replace(/\/+$/, '') + '/';
  const relative = (path: string) => (path.startsWith(prefix) ? path.slice(prefix.length) : null);
  const walk = (nodes: TreeNode[]) => {
    for (const node of nodes) {
      if (node.type === 'folder') {
        walk(node.nodes);
        continue;
      }
      const rel = relative(node.path);
      if (rel !== null) names.set(rel, node.name);
    }
  };
  walk(workspace.nodes);
  workspace.environmentPaths.forEach((path, i) => {
    const rel = relative(path);
    const env = workspace.environments[i];
    if (rel !== null && env) names.set(rel, env.name);
  });
  return names;
}

export function displayName(path: string, category: Category, names: ReadonlyMap<string, string>): string {
  switch (category) {
    case 'request':
      return names.get(path) ?? withoutSuffix(lastPart(path), '.request.yaml');
    case 'environment':
      return names.get(path) ?? withoutSuffix(lastPart(path), '.env.yaml');
    case 'settings': {
      const folder = path.slice(0, path.length - 'settings.yaml'.length).replace(/\/+$/, '');
      return folder === '' ? 'Folder settings' : `${lastPart(folder)} settings`;
    }
    case 'config':
    case 'folder':
    case 'file':
      return lastPart(path);
  }
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// Conflicted changes first, then by category in the table's order, then by
// display name; the path settles ties so the order never depends on git's.
export function compareChanges(a: Change, b: Change): number {
  const conflict = Number(b.change === 'conflicted') - Number(a.change === 'conflicted');
  if (conflict !== 0) return conflict;
  const category = CATEGORIES.indexOf(a.category) - CATEGORIES.indexOf(b.category);
  if (category !== 0) return category;
  return collator.compare(a.name, b.name) || (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);
}

export function describeChanges(entries: readonly GitEntry[], names: ReadonlyMap<string, string>): Change[] {
  return entries
    .map((entry) => {
      const category = categorize(entry.path);
      return { path: entry.path, change: entry.change, category, name: displayName(entry.path, category, names) };
    })
    .sort(compareChanges);
}

function counted(n: number, label: string): string {
  // "folder settings" is already plural in form.
  return n === 1 || label.endsWith('s') ? `${n} ${label}` : `${n} ${label}s`;
}

export function summaryLine(changes: readonly Change[]): string {
  if (changes.length === 0) return 'Working tree clean';
  const counts = new Map<Category, number>();
  for (const change of changes) counts.set(change.category, (counts.get(change.category) ?? 0) + 1);
  return CATEGORIES.filter((c) => counts.has(c))
    .map((c) => counted(counts.get(c)!, CATEGORY_LABELS[c]))
    .join(' · ');
}

export function branchTooltip(status: GitStatus): string {
  const branch = status.branch ?? 'HEAD';
  return status.upstream ? `Branch: ${branch} → ${status.upstream}` : `Branch: ${branch}`;
}

export function conflictWarning(count: number): string {
  return count === 1
    ? '1 file needs attention — resolve in your git tool.'
    : `${count} files need attention — resolve in your git tool.`;
}

export function commitLabel(count: number, running: boolean): string {
  if (running) return 'Committing…';
  return count === 1 ? 'Commit 1 change' : `Commit ${count} changes`;
}

export function pullLabel(status: GitStatus): string {
  return status.behind > 0 ? `Pull (${status.behind})` : 'Pull';
}

export function pushLabel(status: GitStatus): string {
  return status.ahead > 0 ? `Push (${status.ahead})` : 'Push';
}

export function canPull(status: GitStatus, running: boolean): boolean {
  return status.upstream !== null && !running;
}

// A branch without an upstream can always be pushed: the push sets one.
export function canPush(status: GitStatus, running: boolean): boolean {
  return (status.ahead > 0 || status.upstream === null) && !running;
}

export type LineKind = 'added' | 'removed' | 'hunk' | 'header' | 'context';

// The lines of a unified diff, each with its kind. What comes before the
// first hunk (the "diff", "index", "---" and "+++" lines) repeats the row's
// own path and is left out; a diff without hunks (a binary file) keeps it
// as its header. A final newline ends the last line rather than starting an
// empty one.
export function diffLines(text: string): { kind: LineKind; text: string }[] {
  if (text === '') return [];
  let lines = text.replace(/\n$/, '').split('\n');
  const firstHunk = lines.findIndex((line) => line.startsWith('@@'));
  if (firstHunk > 0) lines = lines.slice(firstHunk);
  let inHunk = false;
  return lines.map((line) => {
    if (line.startsWith('@@')) {
      inHunk = true;
      return { kind: 'hunk', text: line };
    }
    if (!inHunk) return { kind: 'header', text: line };
    if (line.startsWith('+')) return { kind: 'added', text: line };
    if (line.startsWith('-')) return { kind: 'removed', text: line };
    return { kind: 'context', text: line };
  });
}

export const PANEL_MIN_HEIGHT = 60;
export const PANEL_MAX_SHARE = 0.7;

// The panel's height: what the user dragged it to (or its natural height),
// never above its content nor 70 per cent of the window, never below 60.
export function panelHeight(stored: number | null, content: number, windowHeight: number): number {
  const limit = Math.min(content, windowHeight * PANEL_MAX_SHARE);
  if (stored === null) return Math.max(0, limit);
  return Math.max(PANEL_MIN_HEIGHT, Math.min(stored, limit));
}

// The path that "Copy path" hands to the user's git tool.
export function absolutePath(root: string, path: string): string {
  return `${root.replace(/\/+$/, '')}/${path}`;
}

export const ROW_HEIGHT = 26;
export const CONFLICT_ROW_HEIGHT = 54;

// Start offsets of rows of the given heights, and the total as the last.
export function rowOffsets(heights: readonly number[]): Float64Array {
  const offsets = new Float64Array(heights.length + 1);
  for (let i = 0; i < heights.length; i++) offsets[i + 1] = offsets[i] + heights[i];
  return offsets;
}

// The rows that meet [top, bottom), widened by `extra` rows on each side:
// only these are rendered, so a list of thousands of changes lays out as a
// handful of rows.
export function visibleRows(offsets: Float64Array, top: number, bottom: number, extra = 8): { start: number; end: number } {
  const count = offsets.length - 1;
  if (count <= 0) return { start: 0, end: 0 };
  // The first row whose end lies below `top`.
  let low = 0;
  let high = count;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (offsets[mid + 1] <= top) low = mid + 1;
    else high = mid;
  }
  const first = low;
  let last = first;
  while (last < count && offsets[last] < bottom) last++;
  return { start: Math.max(0, first - extra), end: Math.min(count, Math.max(last, first + 1) + extra) };
}
