// The folder runner: every HTTP request of a folder (or the workspace) in
// tree order, once per iteration or data row, through the same resolution
// and send commands as the Send button. Values that scripts set are carried
// to later requests in memory only; nothing is written to history.

import { core } from '../bridge';
import type { Environment, HttpRequestSpec, Variable } from '../coreTypes';
import { errorText } from '../frame/notices';
import { dialogs } from '../frame/ui.svelte';
import { checkScripts, sendScripts, type ScriptLevel, type ScriptSources } from '../response/scripts';
import { scriptGate, storedForm } from '../response/send.svelte';
import type { HttpResponseData } from '../response/types';
import { app, settings } from '../workspace/app.svelte';
import type { FolderNode, RequestNode, TreeNode, Workspace } from '../workspace/workspace';
import { parseDataFile, type DataRow } from './dataFile';
import { reportHtml } from './report';
import { RowIndex } from './rowIndex';
import {
  MAX_RUN_ITEMS, buildItems, count, emptyTotals, failureLines, isHttp, reportFileName, type RunItem, type RunRequest, type Totals,
} from './run';

export const RUN_SENTENCE = "You're about to run a folder of requests.";

// How often a cancel is sent again while the send it meant is still running.
const CANCEL_REPEAT_MS = 100;
// How often the item list, progress and summary are drawn again while a run
// changes them: ten times a second reads as smooth, while drawing every frame
// kept the window's and the page's threads painting between the core's
// answers and made a fast run several times slower.
const VIEW_REFRESH_MS = 100;

export interface RunScope {
  path: string | null; // a folder, or null for the whole workspace
  name: string;
}

export interface RunMeta {
  folderName: string;
  root: string;
  running: boolean;
  cancelled: boolean;
  iterations: number;
  startedAt: number;
  finishedAt: number | null;
}

// What a run passes to each of its items.
interface RunContext {
  ws: Workspace;
  env: Environment | null;
  rows: DataRow[]; // by iteration, from 0
  carried: Record<string, string>;
  delay: number;
}

// An item's request read from its file and resolved, or on its way.
interface Prepared {
  index: number;
  carried: Record<string, string>; // the carried values it was resolved with
  spec: Promise<HttpRequestSpec>;
}

interface Located {
  node: RequestNode;
  folders: FolderNode[]; // outermost first
}

function requestsUnder(nodes: TreeNode[], folders: FolderNode[] = [], out: Located[] = []): Located[] {
  for (const node of nodes) {
    if (node.type === 'request') out.push({ node, folders });
    else requestsUnder(node.nodes, [...folders, node], out);
  }
  return out;
}

function findFolder(nodes: TreeNode[], path: string, folders: FolderNode[] = []): { folder: FolderNode; folders: FolderNode[] } | null {
  for (const node of nodes) {
    if (node.type !== 'folder') continue;
    if (node.path === path) return { folder: node, folders: [...folders, node] };
    const found = findFolder(node.nodes, path, [...folders, node]);
    if (found) return found;
  }
  return null;
}

// The requests of a folder (all levels) with the folders above each one.
export function runRequests(ws: Workspace, path: string | null): Located[] {
  if (path === null) return requestsUnder(ws.nodes);
  const found = findFolder(ws.nodes, path);
  return found ? requestsUnder(found.folder.nodes, found.folders) : [];
}

function asVariables(values: Record<string, string>): { key: string; value: string }[] {
  return Object.entries(values).map(([key, value]) => ({ key, value }));
}

function sameValues(a: Record<string, string>, b: Record<string, string>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => Object.hasOwn(b, key) && a[key] === b[key]);
}

// The delay between items, cut short by a cancel.
function sleep(ms: number, cancelled: () => boolean): Promise<void> {
  return new Promise((resolve) => {
    const ends = Date.now() + ms;
    const tick = () => {
      const left = ends - Date.now();
      if (cancelled() || left <= 0) resolve();
      else setTimeout(tick, Math.min(50, left));
    };
    tick();
  });
}

class Runner {
  scope = $state<RunScope | null>(null);
  view = $state<'run' | 'report'>('run');
  delayMs = $state(0);
  iterations = $state(1);
  data = $state<{ path: string; rows: DataRow[] } | null>(null);
  dataError = $state<string | null>(null);
  meta = $state<RunMeta | null>(null);
  startError = $state<string | null>(null);
  savedNotice = $state<string | null>(null);
  // The items and totals change in place, item by item; `version` tells
  // the views to read them again, at most every VIEW_REFRESH_MS.
  version = $state(0);
  itemCount = $state(0);
  items: RunItem[] = [];
  totals: Totals = emptyTotals();
  rows = new RowIndex(0);
  // Time spent waiting on the core's calls, for the benchmarks: the sends,
  // and the loading and resolving before them.
  executeMs = 0;
  prepareMs = 0;
  private refresh: ReturnType<typeof setTimeout> | null = null;
  // The next item, loaded and resolved while the item before it is sent, so
  // that a run without a delay does not wait on those calls as well. It is
  // used only if that send leaves the carried values as they were; else the
  // item is resolved again with the new ones.
  private ahead: Prepared | null = null;
  private requestId: string | null = null;
  private cancelRequested = false;
  private savedTimer: ReturnType<typeof setTimeout> | null = null;

  get running(): boolean {
    return this.meta?.running === true;
  }

  show(scope: RunScope): void {
    if (this.running) return;
    this.scope = scope;
    this.view = 'run';
    this.delayMs = settings.runDelayMs();
    this.iterations = settings.runIterations();
    this.data = null;
    this.dataError = null;
    this.meta = null;
    this.startError = null;
    this.items = [];
    this.itemCount = 0;
    this.totals = emptyTotals();
    this.rows = new RowIndex(0);
    this.version++;
  }

  // Closing is refused while a run is in progress.
  close(): boolean {
    if (this.running) return false;
    this.scope = null;
    this.meta = null;
    this.items = [];
    this.itemCount = 0;
    return true;
  }

  async pickDataFile(): Promise<void> {
    let picked: { path: string; content: string } | null;
    try {
      picked = await core.pickTextFile({ extensions: ['csv', 'json'], name: 'Data file' });
    } catch (error) {
      this.data = null;
      this.dataError = errorText(error);
      return;
    }
    if (!picked) return;
    const parsed = parseDataFile(picked.path, picked.content);
    if ('error' in parsed) {
      this.data = null;
      this.dataError = parsed.error;
    } else {
      this.data = { path: picked.path, rows: parsed.rows };
      this.dataError = null;
    }
  }

  async removeDataFile(): Promise<void> {
    if (!this.data) return;
    const ok = await dialogs.confirm({
      title: 'Remove data file?', message: `Are you sure you want to remove the data file "${this.data.path}"?`, confirm: 'Remove', danger: true,
    });
    if (ok) this.data = null;
  }

  hasDataRows(): boolean {
    return (this.data?.rows.length ?? 0) > 0;
  }

  cancel(): void {
    if (!this.running || !this.meta) return;
    this.cancelRequested = true;
    this.meta = { ...this.meta, cancelled: true };
    this.cancelInFlight();
  }

  // A cancel that reaches the core before the send has registered itself
  // finds nothing to stop, so it is repeated until that send has ended.
  private cancelInFlight(): void {
    const requestId = this.requestId;
    if (!requestId) return;
    core.cancelRequest({ requestId }).catch(() => {});
    setTimeout(() => {
      if (this.requestId === requestId) this.cancelInFlight();
    }, CANCEL_REPEAT_MS);
  }

  private touch(): void {
    if (this.refresh) return;
    this.refresh = setTimeout(() => {
      this.refresh = null;
      this.version++;
    }, VIEW_REFRESH_MS);
  }

  private update(index: number, change: Partial<RunItem>): void {
    const item = this.items[index];
    count(this.totals, item, -1);
    Object.assign(item, change);
    count(this.totals, item, 1);
    this.rows.set(index, 1 + failureLines(item).length);
    this.touch();
  }

  async start(): Promise<void> {
    const ws = app.workspace;
    const scope = this.scope;
    if (!ws || !scope || this.running) return;
    this.startError = null;
    const iterations = Math.max(1, Math.trunc(this.iterations) || 1);
    const delay = Math.max(0, Number(this.delayMs) || 0);
    settings.setRunDelayMs(delay);
    settings.setRunIterations(iterations);
    const located = runRequests(ws, scope.path);
    const dataRows = this.hasDataRows() ? this.data!.rows : null;
    const rowCount = dataRows ? dataRows.length : iterations;
    if (located.length * rowCount > MAX_RUN_ITEMS) {
      this.startError = `This run would have ${(located.length * rowCount).toLocaleString('en-US')} items; `
        + `a run holds at most ${MAX_RUN_ITEMS.toLocaleString('en-US')}. Use fewer iterations or data rows.`;
      return;
    }
    const env = app.activeEnv;
    // Marked as running before the first await, so that nothing starts a
    // second run meanwhile.
    this.meta = { folderName: scope.name, root: ws.root, running: true, cancelled: false, iterations: rowCount, startedAt: Date.now(), finishedAt: null };
    this.cancelRequested = false;
    this.items = [];
    this.itemCount = 0;
    this.totals = emptyTotals();
    this.rows = new RowIndex(0);
    this.version++;
    if (!(await this.checkScripts(ws, located, env?.variables ?? []))) {
      this.meta = null;
      return;
    }
    const requests: RunRequest[] = located.map(({ node }) => ({
      path: node.path, name: node.name, protocol: node.protocol || 'http',
      method: isHttp(node.protocol || 'http') ? node.method.toUpperCase() : (node.protocol || '').toUpperCase(),
    }));
    this.items = buildItems(requests, rowCount);
    this.itemCount = this.items.length;
    this.totals = emptyTotals();
    for (const item of this.items) count(this.totals, item, 1);
    this.rows = new RowIndex(this.items.length);
    this.executeMs = 0;
    this.prepareMs = 0;
    this.ahead = null;
    this.meta = { ...this.meta, startedAt: Date.now() };
    this.version++;
    const context: RunContext = {
      ws, env: (env as Environment | null) ?? null, rows: dataRows ?? Array.from({ length: rowCount }, () => ({}) as DataRow), carried: {}, delay,
    };
    const loopStart = performance.now();
    for (let i = 0; i < this.items.length; ++i) {
      const item = this.items[i];
      if (item.status === 'skipped') continue;
      if (this.cancelRequested) {
        this.update(i, { status: 'skipped' });
        continue;
      }
      await this.runItem(i, context);
      if (delay > 0 && !this.cancelRequested) await sleep(delay, () => this.cancelRequested);
    }
    this.ahead = null;
    this.meta = { ...this.meta, running: false, cancelled: this.cancelRequested, finishedAt: Date.now() };
    this.version++;
    // Read by the benchmarks: the run's wall time and the parts of it spent
    // waiting on the core.
    performance.measure('folder-run', {
      start: loopStart,
      detail: { executeMs: this.executeMs, prepareMs: this.prepareMs, items: this.items.length - this.totals.byStatus.skipped },
    });
  }

  // Loads the item's request from its file and resolves it with the values
  // carried so far and its row.
  private prepare(index: number, context: RunContext): Prepared {
    const { ws, env, rows } = context;
    const item = this.items[index];
    const carried = { ...context.carried };
    const extra = [asVariables(carried), asVariables(rows[item.iteration - 1])];
    const spec = core.loadRequest({ path: item.path }).then((request) =>
      core.buildSpec({ root: ws.root, path: item.path, request: storedForm(request), env, globals: ws.globals as Variable[], extra }));
    return { index, carried, spec };
  }

  // The item's resolved request: the one prepared ahead when it still holds,
  // else prepared now. One prepared ahead that failed is prepared again, so
  // that its failure, if any, is the one of its own turn.
  private async resolved(index: number, context: RunContext): Promise<HttpRequestSpec> {
    const ahead = this.ahead;
    this.ahead = null;
    if (ahead?.index === index && sameValues(ahead.carried, context.carried)) {
      try {
        return await ahead.spec;
      } catch {
        // prepared again below
      }
    }
    return this.prepare(index, context).spec;
  }

  private prepareAhead(index: number, context: RunContext): void {
    let next = index + 1;
    while (next < this.items.length && this.items[next].status !== 'pending') ++next;
    if (next === this.items.length) return;
    const prepared = this.prepare(next, context);
    prepared.spec.catch(() => {}); // its item reports the failure when it runs
    this.ahead = prepared;
  }

  private async runItem(index: number, context: RunContext): Promise<void> {
    this.update(index, { status: 'running' });
    const requestId = crypto.randomUUID();
    this.requestId = requestId;
    try {
      const preparing = performance.now();
      const spec = await this.resolved(index, context);
      this.prepareMs += performance.now() - preparing;
      // A cancel that came while resolving: the send never starts.
      if (this.cancelRequested) {
        this.update(index, { status: 'skipped' });
        return;
      }
      // With a delay between items there is time enough, and the values a
      // request resolves to belong to the moment it is sent.
      if (context.delay === 0) this.prepareAhead(index, context);
      const sent = performance.now();
      let response: HttpResponseData;
      try {
        response = await core.executeRequest({ spec, requestId });
      } finally {
        this.executeMs += performance.now() - sent;
      }
      Object.assign(context.carried, response.envChanges ?? {});
      const tests = (response.tests ?? []).map((t) => ({ name: t.name, passed: t.passed, error: t.error ?? null }));
      const failed = tests.some((t) => !t.passed) || !!response.scriptError;
      this.update(index, {
        status: failed ? 'failed' : 'ok', code: response.status, timingMs: response.timingMs, tests, error: response.scriptError || null,
      });
    } catch (error) {
      const text = errorText(error);
      this.update(index, this.cancelRequested && /cancel/i.test(text) ? { status: 'skipped' } : { status: 'error', error: text });
    } finally {
      if (this.requestId === requestId) this.requestId = null;
    }
  }

  // Once for the whole run: every script that its requests would run.
  private async checkScripts(ws: Workspace, located: Located[], environment: unknown[]): Promise<boolean> {
    const texts = new Set<string>();
    for (const { node, folders } of located) {
      if (!isHttp(node.protocol || 'http')) continue;
      let request: ScriptLevel;
      try {
        request = (await core.loadRequest({ path: node.path })) as unknown as ScriptLevel;
      } catch {
        continue; // its item reports the failure when it runs
      }
      const sources: ScriptSources = {
        workspace: (ws.rootSettings as ScriptLevel | undefined) ?? null,
        folders: folders as unknown as ScriptLevel[],
        request,
        globals: (ws.globals as ScriptSources['globals']) ?? [],
        environment: environment as ScriptSources['environment'],
      };
      for (const text of sendScripts(sources)) texts.add(text);
    }
    return checkScripts([...texts], RUN_SENTENCE, scriptGate);
  }

  report(): string {
    const meta = this.meta!;
    return reportHtml({
      folderName: meta.folderName, root: meta.root, iterations: meta.iterations, cancelled: meta.cancelled,
      startedAt: meta.startedAt, finishedAt: meta.finishedAt ?? Date.now(), generatedAt: Date.now(), items: this.items, totals: this.totals,
    });
  }

  async download(): Promise<void> {
    const meta = this.meta;
    if (!meta || meta.running) return;
    try {
      const saved = await core.saveResponse({ defaultName: reportFileName(meta.folderName, meta.startedAt), body: this.report(), bodyBase64: null });
      if (saved) this.flash('Report saved');
    } catch (error) {
      this.flash(errorText(error));
    }
  }

  private flash(text: string): void {
    this.savedNotice = text;
    if (this.savedTimer) clearTimeout(this.savedTimer);
    this.savedTimer = setTimeout(() => (this.savedNotice = null), 2500);
  }
}

export const runner = new Runner();

