import { describe, expect, it } from 'vitest';
import { SessionLog, errorText } from '../src/lib/frame/notices';
import { age, boldRuns, tildePath } from '../src/lib/frame/format';
import { ReopenStack, unsavedMessage } from '../src/lib/tabs/tabs';
import { badge, filterTree, visibleRows, type TreeNode } from '../src/lib/workspace/workspace';

describe('session log', () => {
  it('keeps the newest 100, dismissed entries included, with ids from 1', () => {
    const log = new SessionLog();
    for (let i = 1; i <= 101; ++i) {
      const e = log.add(i % 2 ? 'error' : 'warn', `m${i}`, i);
      if (i === 2) log.dismiss(e.id);
    }
    expect(log.entries).toHaveLength(100);
    expect(log.entries[0].msg).toBe('m2');
    expect(log.entries[0].dismissed).toBe(true);
    expect(log.entries[99].id).toBe(101);
    expect(log.counts()).toEqual({ warn: 49, error: 50 });
    log.dismissAll();
    expect(log.current()).toBeNull();
  });

  it.each([
    ['text', 'text'], [new Error('boom'), 'boom'], [{ message: 'm' }, 'm'], [42, '42'], [null, 'null'],
  ])('error text of %j is %j', (error, text) => {
    expect(errorText(error)).toBe(text);
  });
});

describe('reopen stack', () => {
  it('keeps only the last 20 closed tabs, newest first', () => {
    const stack = new ReopenStack();
    for (let i = 0; i < 25; ++i) stack.push({ type: 'request', path: `/w/r${i}`, root: '/w' });
    stack.push({ type: 'request', path: '', root: '/w' });
    const reopened: string[] = [];
    for (let e = stack.pop('/w', () => false); e; e = stack.pop('/w', () => false)) reopened.push(e.path);
    expect(reopened).toHaveLength(20);
    expect(reopened[0]).toBe('/w/r24');
    expect(reopened[19]).toBe('/w/r5');
  });

  it('skips entries of other workspaces and tabs that are open', () => {
    const stack = new ReopenStack();
    stack.push({ type: 'request', path: '/w/a', root: '/w' });
    stack.push({ type: 'request', path: '/w/b', root: '/w' });
    stack.push({ type: 'summary', path: '/other', root: '/other' });
    expect(stack.pop('/w', (e) => e.path === '/w/b')?.path).toBe('/w/a');
    expect(stack.pop('/w', () => false)).toBeNull();
  });

  it.each([[1, '1 tab has unsaved changes.'], [3, '3 tabs have unsaved changes.']])('%d → %s', (n, text) => {
    expect(unsavedMessage(n)).toBe(text);
  });
});

describe('display helpers', () => {
  it.each([[0, '0s'], [59, '59s'], [60, '1m'], [3599, '59m'], [3600, '1h'], [86399, '23h'], [86400, '1d']])(
    '%d seconds ago is %s', (elapsed, text) => {
      expect(age(1000, 1000 + elapsed)).toBe(text);
    });

  it.each([
    ['/home/ann/work', '/home/ann', '~/work'],
    ['/home/ann', '/home/ann/', '~'],
    ['/home/anna/x', '/home/ann', '/home/anna/x'],
    ['C:\\Users\\Ann\\w', 'c:/users/ann', '~\\w'],
  ])('%s with home %s shows %s', (path, home, shown) => {
    expect(tildePath(path, home)).toBe(shown);
  });

  const b = (text: string) => ({ text, bold: true });
  const p = (text: string) => ({ text, bold: false });
  it.each([
    ['each bold part in order', 'Delete the variable key from Staging?', ['key', 'Staging'], [p('Delete the variable '), b('key'), p(' from '), b('Staging'), p('?')]],
    ['a later part after an earlier one, not inside it', 'Delete a from a?', ['a', 'a'], [p('Delete '), b('a'), p(' from '), b('a'), p('?')]],
    ['parts at both ends', 'host is up', ['host', 'up'], [b('host'), p(' is '), b('up')]],
    ['a part not found, or empty, is skipped', 'plain text', ['', 'missing'], [p('plain text')]],
  ])('a dialog message in runs: %s', (_name, message, bold, runs) => {
    expect(boldRuns(message, bold)).toEqual(runs);
  });
});

const req = (name: string, method = 'GET', protocol = 'http'): TreeNode =>
  ({ type: 'request', id: name, name, method, protocol, path: `/w/${name}.yaml`, hasExamples: false });
const folder = (name: string, nodes: TreeNode[]): TreeNode => ({ type: 'folder', name, path: `/w/${name}`, nodes });

describe('tree', () => {
  const tree = [folder('users', [req('List users'), req('Delete user', 'DELETE')]), folder('admin', [req('Stats')]), req('Ping', 'OPTIONS'), req('Feed', 'GET', 'sse')];

  it.each([
    ['delete', ['users', 'Delete user']],
    ['ADMIN', ['admin', 'Stats']],
    ['sse', ['Feed']],
    ['get list', ['users', 'List users']],
    ['nothing', []],
  ])('filter %j keeps %j', (query, names) => {
    expect(visibleRows(filterTree(tree, query), new Set(), true).map((r) => r.node.name)).toEqual(names);
  });

  it('shows folder content only when open', () => {
    expect(visibleRows(tree, new Set(), false).map((r) => r.node.name)).toEqual(['users', 'admin', 'Ping', 'Feed']);
    expect(visibleRows(tree, new Set(['/w/admin']), false).map((r) => [r.node.name, r.depth])).toEqual([
      ['users', 0], ['admin', 0], ['Stats', 1], ['Ping', 0], ['Feed', 0],
    ]);
  });

  it.each([['DELETE', 'http', 'DEL'], ['OPTIONS', 'http', 'OPT'], ['post', 'http', 'POST'], ['GET', 'grpc', 'GRPC'], ['GET', 'ws', 'WS'], ['', 'http', 'GET']])(
    '%s over %s shows %s', (method, protocol, shown) => {
      expect(badge(req('x', method, protocol) as never)).toBe(shown);
    });
});
