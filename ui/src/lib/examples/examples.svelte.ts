// A request's saved examples as the sidebar tree lists them: loaded when
// the request's row is expanded, opened like a history entry.

import { core } from '../bridge';
import { dialogs, notices } from '../frame/ui.svelte';
import { openStoredExchange } from '../response/actions';
import type { Example } from '../response/types';
import { app } from '../workspace/app.svelte';
import type { RequestNode, TreeRow } from '../workspace/workspace';

export interface ExampleMeta {
  id: string;
  name: string;
  status: number;
}

export interface ExampleRow {
  example: ExampleMeta;
  request: RequestNode;
  depth: number;
}

export type ShownRow = TreeRow | ExampleRow;

export function isExampleRow(row: ShownRow): row is ExampleRow {
  return 'example' in row;
}

export function exampleKey(path: string, id: string): string {
  return `ex:${path}:${id}`;
}

class Examples {
  expanded = $state(new Set<string>());
  metas = $state<Record<string, ExampleMeta[]>>({});

  isOpen(path: string): boolean {
    return this.expanded.has(path);
  }

  async toggle(path: string): Promise<void> {
    const next = new Set(this.expanded);
    if (next.has(path)) next.delete(path);
    else {
      next.add(path);
      await this.load(path);
    }
    this.expanded = next;
  }

  async load(path: string): Promise<void> {
    try {
      const list = await core.loadExampleMetas({ path });
      this.metas = { ...this.metas, [path]: list };
    } catch (error) {
      notices.error('', error);
    }
  }

  // After the workspace was reloaded: the open lists are read again.
  refresh(): void {
    for (const path of this.expanded) void this.load(path);
  }

  // Rows of the tree with each expanded request's examples below it.
  rows(rows: TreeRow[]): ShownRow[] {
    const out: ShownRow[] = [];
    for (const row of rows) {
      out.push(row);
      if (row.node.type !== 'request' || !row.node.hasExamples || !this.expanded.has(row.node.path)) continue;
      for (const example of this.metas[row.node.path] ?? []) out.push({ example, request: row.node, depth: row.depth + 1 });
    }
    return out;
  }

  async open(request: RequestNode, id: string): Promise<void> {
    let found: Example | undefined;
    try {
      found = (await core.loadExamples({ path: request.path })).find((e) => e.id === id);
    } catch (error) {
      notices.error('', error);
      return;
    }
    if (!found) {
      notices.notify('info', 'Example not found');
      return;
    }
    openStoredExchange(exampleKey(request.path, id), found.name, found.spec, found.response);
  }

  async rename(request: RequestNode, example: ExampleMeta): Promise<void> {
    const newName = await dialogs.text({ title: 'Rename example', field: { initial: example.name }, confirm: 'Rename' });
    if (newName === null) return;
    try {
      await core.renameExample({ path: request.path, id: example.id, newName });
    } catch (error) {
      notices.error('', error);
    }
    await app.reload();
    await this.load(request.path);
  }

  async remove(request: RequestNode, example: ExampleMeta): Promise<void> {
    const ok = await dialogs.confirm({
      title: `Delete example “${example.name}”?`,
      message: 'This cannot be undone.',
      confirm: 'Delete',
      danger: true,
    });
    if (!ok) return;
    try {
      await core.deleteExample({ path: request.path, id: example.id });
    } catch (error) {
      notices.error('', error);
    }
    await app.reload();
    await this.load(request.path);
  }
}

export const examples = new Examples();
