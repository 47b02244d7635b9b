// The import dialog and the cURL import: which is open, for which folder,
// and the steps of a file import from choosing files to the results.

import { core, shell } from '../bridge';
import { errorText } from '../frame/notices';
import { notices } from '../frame/ui.svelte';
import { app } from '../workspace/app.svelte';
import { lastComponent } from '../workspace/workspace';
import { parseCurl, requestFields } from './curl';
import { addFiles, type FileResult, type ImportKind, type ImportReport } from './files';

export type Step = 'files' | 'destination' | 'import';

// A folder whose menu opened a dialog; none means the workspace root.
export interface Target {
  dir: string;
  name: string;
}

const FILE_FILTER = { name: 'Postman / OpenAPI / OpenCollection', extensions: ['json', 'yaml', 'yml'] };

class FileImport {
  open = $state(false);
  target = $state<Target | null>(null);
  step = $state<Step>('files');
  files = $state<string[]>([]);
  entry = $state('');
  // Only without an open workspace: where to import, and whether a
  // workspace will be made there.
  needsDestination = $state(false);
  destination = $state('');
  destinationNew = $state(false);
  destinationError = $state<string | null>(null);
  checking = $state(false);
  importing = $state(false);
  current = $state(0);
  progress = $state<{ done: number; total: number } | null>(null);
  results = $state<FileResult[] | null>(null);

  show(target: Target | null = null): void {
    this.target = target;
    this.step = 'files';
    this.files = [];
    this.entry = '';
    this.needsDestination = app.workspace === null;
    this.destination = '';
    this.destinationNew = false;
    this.destinationError = null;
    this.checking = false;
    this.importing = false;
    this.progress = null;
    this.results = null;
    this.open = true;
  }

  close(): void {
    if (!this.importing) this.open = false;
  }

  addEntry(): void {
    this.files = addFiles(this.files, [this.entry]);
    this.entry = '';
  }

  remove(path: string): void {
    this.files = this.files.filter((f) => f !== path);
  }

  async browse(): Promise<void> {
    try {
      const chosen = await shell.chooseFiles([FILE_FILTER]);
      if (chosen) this.files = addFiles(this.files, Array.isArray(chosen) ? chosen : [chosen]);
    } catch (error) {
      notices.error('', error);
    }
  }

  async browseDestination(): Promise<void> {
    try {
      const folder = await shell.chooseFolder('Choose destination workspace folder');
      if (folder) {
        this.destination = folder;
        this.destinationError = null;
      }
    } catch (error) {
      notices.error('', error);
    }
  }

  steps(): Step[] {
    return this.needsDestination ? ['files', 'destination', 'import'] : ['files', 'import'];
  }

  back(): void {
    const steps = this.steps();
    const at = steps.indexOf(this.step);
    if (at > 0) this.step = steps[at - 1];
  }

  async next(): Promise<void> {
    if (this.step === 'files') {
      if (this.files.length === 0) return;
      this.step = this.needsDestination ? 'destination' : 'import';
      return;
    }
    if (this.step !== 'destination') return;
    const root = this.destination.trim();
    if (root === '') return;
    this.checking = true;
    this.destinationError = null;
    try {
      await core.openWorkspace({ root });
      this.destinationNew = false;
      this.step = 'import';
    } catch (error) {
      const text = errorText(error);
      if (text.includes('not a workspace')) {
        this.destinationNew = true;
        this.step = 'import';
      } else this.destinationError = text;
    } finally {
      this.checking = false;
    }
  }

  // The name the "Into" line shows.
  intoName(): string {
    if (!this.needsDestination) return this.target?.name ?? app.workspace?.name ?? '';
    return lastComponent(this.destination.trim()) || this.destination.trim();
  }

  onProgress(payload: unknown): void {
    if (!this.importing || !payload || typeof payload !== 'object') return;
    const p = payload as { path?: unknown; done?: unknown; total?: unknown };
    if (p.path !== this.files[this.current] || typeof p.done !== 'number' || typeof p.total !== 'number') return;
    this.progress = { done: p.done, total: p.total };
  }

  async run(): Promise<void> {
    if (this.importing || this.files.length === 0) return;
    this.importing = true;
    const results: FileResult[] = [];
    let root: string;
    try {
      root = await this.workspaceRoot();
    } catch (error) {
      this.importing = false;
      this.destinationError = errorText(error);
      notices.error('Import failed: ', error);
      return;
    }
    const targetDir = this.target?.dir ?? root;
    for (let i = 0; i < this.files.length; ++i) {
      const file = this.files[i];
      this.current = i;
      this.progress = null;
      try {
        const outcome = await core.importFileAuto({ workspaceRoot: root, targetDir, filePath: file });
        results.push({ file, kind: outcome.kind as ImportKind, report: outcome.report as ImportReport });
      } catch (error) {
        results.push({ file, error: errorText(error) });
      }
    }
    this.results = results;
    this.importing = false;
    await this.becomeCurrent(root);
  }

  // The open workspace, else the destination, made a workspace first when
  // it is not one yet.
  private async workspaceRoot(): Promise<string> {
    if (app.workspace) return app.workspace.root;
    const root = this.destination.trim();
    if (this.destinationNew) {
      await core.createWorkspace({ root, name: lastComponent(root) || 'Workspace', seedSample: false });
      this.destinationNew = false;
    } else await core.openWorkspace({ root });
    return root;
  }

  private async becomeCurrent(root: string): Promise<void> {
    if (app.workspace) await app.reload();
    else await app.openWorkspaceAt(root);
  }
}

export const fileImport = new FileImport();

class CurlImport {
  open = $state(false);
  target = $state<Target | null>(null);
  name = $state('');
  command = $state('');
  busy = $state(false);

  show(target: Target | null = null): void {
    this.target = target;
    this.name = '';
    this.command = '';
    this.busy = false;
    this.open = true;
  }

  close(): void {
    if (!this.busy) this.open = false;
  }

  ready(): boolean {
    return this.name.trim() !== '' && this.command.trim() !== '' && !this.busy;
  }

  async run(): Promise<void> {
    const ws = app.workspace;
    if (!ws || !this.ready()) return;
    this.busy = true;
    try {
      const parsed = parseCurl(this.command);
      const path = await core.createRequest({ dir: this.target?.dir ?? ws.root, name: this.name.trim(), protocol: 'http' });
      const created = await core.loadRequest({ path });
      const tls = { ...((created.tls as unknown as Record<string, unknown>) ?? {}), insecureSkipVerify: parsed.insecure };
      await core.saveRequest({ path, request: { ...created, ...requestFields(parsed), tls } });
      await app.reload();
      this.busy = false;
      this.open = false;
      await app.openRequest(path);
      notices.notify('info', 'Imported from cURL');
    } catch (error) {
      this.busy = false;
      notices.error('cURL import failed: ', error);
    }
  }
}

export const curlImport = new CurlImport();
