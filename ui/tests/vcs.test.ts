import { describe, expect, it, vi } from 'vitest';
import {
  branchTooltip, canPush, categorize, commitLabel, conflictWarning, describeChanges, diffLines, panelHeight, rowOffsets,
  summaryLine, visibleRows, workspaceNames, type GitEntry, type GitStatus,
} from '../src/lib/vcs/model';
import { MERGE_WINDOW_MS, RefreshQueue, type RefreshFlags } from '../src/lib/vcs/refresh';
import type { Workspace } from '../src/lib/workspace/workspace';

const workspace: Workspace = {
  root: '/home/me/team/',
  name: 'Team',
  nodes: [
    { type: 'request', id: '1', name: 'List users', protocol: 'http', method: 'GET', path: '/home/me/team/list-users.request.yaml', hasExamples: false },
    { type: 'folder', name: 'api', path: '/home/me/team/api', nodes: [
      { type: 'request', id: '2', name: 'Create order', protocol: 'http', method: 'POST', path: '/home/me/team/api/order.request.yaml', hasExamples: false },
    ] },
  ],
  environments: [{ id: 'e', name: 'Staging' }],
  environmentPaths: ['/home/me/team/.env/staging.env.yaml'],
  globals: [],
};

const entry = (path: string, change: GitEntry['change'] = 'modified'): GitEntry => ({ path, change });

describe('changes', () => {
  const names = workspaceNames(workspace);

  it.each([
    ['list-users.request.yaml', 'request', 'List users'],
    ['api/order.request.yaml', 'request', 'Create order'],
    ['api/gone.request.yaml', 'request', 'gone'],
    ['.env/staging.env.yaml', 'environment', 'Staging'],
    ['.env/prod.env.yaml', 'environment', 'prod'],
    ['settings.yaml', 'settings', 'Folder settings'],
    ['api/settings.yaml', 'settings', 'api settings'],
    ['api/v2/settings.yaml', 'settings', 'v2 settings'],
    ['quoll.workspace.yaml', 'config', 'quoll.workspace.yaml'],
    ['.gitignore', 'config', '.gitignore'],
    ['api/.order.yaml', 'config', '.order.yaml'],
    ['docs/', 'folder', 'docs'],
    ['notes/readme.md', 'file', 'readme.md'],
    ['prod.env.yaml', 'file', 'prod.env.yaml'],
  ])('%s is a %s named "%s"', (path, category, name) => {
    expect(categorize(path)).toBe(category);
    expect(describeChanges([entry(path)], names)[0].name).toBe(name);
  });

  it('sorts conflicts first, then by category, then by name, and sums up per category', () => {
    const changes = describeChanges([
      entry('notes/readme.md'),
      entry('api/settings.yaml'),
      entry('list-users.request.yaml'),
      entry('.gitignore', 'untracked'),
      entry('api/order.request.yaml', 'added'),
      entry('settings.yaml', 'conflicted'),
      entry('.env/staging.env.yaml', 'deleted'),
      entry('request10.request.yaml'),
      entry('request9.request.yaml'),
    ], names);
    expect(changes.map((c) => c.name)).toEqual([
      'Folder settings', 'Create order', 'List users', 'request9', 'request10', 'Staging', 'api settings', '.gitignore', 'readme.md',
    ]);
    expect(summaryLine(changes)).toBe('4 requests · 1 environment · 2 folder settings · 1 workspace config · 1 file');
    expect(summaryLine([])).toBe('Working tree clean');
  });

  it('words the counts, the branch and the push rule', () => {
    const status: GitStatus = { branch: 'main', upstream: null, hasRemote: true, ahead: 0, behind: 0, entries: [], hasConflicts: false };
    expect(branchTooltip(status)).toBe('Branch: main');
    expect(branchTooltip({ ...status, upstream: 'origin/main' })).toBe('Branch: main → origin/main');
    expect(canPush(status, false)).toBe(true);
    expect(canPush({ ...status, upstream: 'origin/main' }, false)).toBe(false);
    expect(canPush({ ...status, upstream: 'origin/main', ahead: 2 }, true)).toBe(false);
    expect([commitLabel(1, false), commitLabel(3, false), commitLabel(3, true)]).toEqual(['Commit 1 change', 'Commit 3 changes', 'Committing…']);
    expect([conflictWarning(1), conflictWarning(2)]).toEqual([
      '1 file needs attention — resolve in your git tool.', '2 files need attention — resolve in your git tool.',
    ]);
  });

  it('colours diff lines by their mark', () => {
    expect(diffLines('diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,2 +1,2 @@\n-old\n+new\n same\n@@ -9 +9 @@\n--- gone\n').map((l) => l.kind))
      .toEqual(['hunk', 'removed', 'added', 'context', 'hunk', 'removed']);
    expect(diffLines('diff --git a/p.bin b/p.bin\nBinary files a/p.bin and b/p.bin differ\n').map((l) => l.kind)).toEqual(['header', 'header']);
    expect(diffLines('')).toEqual([]);
  });
});

describe('panel layout', () => {
  it('keeps the height between 60 and the smaller of content and 70% of the window', () => {
    expect(panelHeight(null, 300, 1000)).toBe(300);
    expect(panelHeight(null, 5000, 1000)).toBe(700);
    expect(panelHeight(20, 300, 1000)).toBe(60);
    expect(panelHeight(500, 300, 1000)).toBe(300);
    expect(panelHeight(250, 5000, 1000)).toBe(250);
  });

  it('renders only the rows that meet the visible part', () => {
    const offsets = rowOffsets(Array.from({ length: 10000 }, (_, i) => (i === 3 ? 200 : 26)));
    expect(offsets[10000]).toBe(9999 * 26 + 200);
    const top = visibleRows(offsets, 0, 100, 2);
    expect(top).toEqual({ start: 0, end: 6 });
    const middle = visibleRows(offsets, 26 * 5000, 26 * 5000 + 260, 0);
    expect(middle.end - middle.start).toBeLessThan(20);
    expect(offsets[middle.start]).toBeLessThanOrEqual(26 * 5000);
    expect(visibleRows(rowOffsets([]), 0, 100)).toEqual({ start: 0, end: 0 });
  });
});

describe('refreshes', () => {
  function queue() {
    vi.useFakeTimers();
    const runs: { flags: RefreshFlags; run: number }[] = [];
    const q = new RefreshQueue((flags, run) => runs.push({ flags, run }));
    return { q, runs };
  }

  it('merges five focus changes within 400 ms into one read with their flags', () => {
    const { q, runs } = queue();
    q.request({ deferGit: true });
    for (let i = 0; i < 5; i++) {
      q.request({ rescan: true });
      vi.advanceTimersByTime(60);
    }
    expect(runs).toHaveLength(0);
    vi.advanceTimersByTime(MERGE_WINDOW_MS);
    expect(runs).toEqual([{ flags: { rescan: true, deferGit: true }, run: 1 }]);
    q.request();
    vi.advanceTimersByTime(MERGE_WINDOW_MS);
    expect(runs[1].flags).toEqual({ rescan: false, deferGit: false });
    vi.useRealTimers();
  });

  it('runs at once after an action, taking the pending request along, and drops older runs', () => {
    const { q, runs } = queue();
    q.request({ rescan: true });
    q.now();
    expect(runs).toEqual([{ flags: { rescan: true, deferGit: false }, run: 1 }]);
    vi.advanceTimersByTime(MERGE_WINDOW_MS * 2);
    expect(runs).toHaveLength(1);
    q.now();
    expect(q.current(1)).toBe(false);
    expect(q.current(2)).toBe(true);
    q.cancel();
    expect(q.current(2)).toBe(false);
    vi.useRealTimers();
  });
});
