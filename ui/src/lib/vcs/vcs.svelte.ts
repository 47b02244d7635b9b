// The open workspace's repository: whether git can be used, whether the
// workspace is a repository, its status, and the actions of the panel. Every
// git command runs in the workspace's own root; an answer that arrives after
// another workspace was opened is dropped.

import { core } from '../bridge';
import { missing } from '../environments/missing.svelte';
import { notices } from '../frame/ui.svelte';
import { app } from '../workspace/app.svelte';
import type { Workspace } from '../workspace/workspace';
import { RefreshQueue, type RefreshFlags } from './refresh';
import type { GitStatus } from './model';

export type RepoState = 'unknown' | 'no-git' | 'plain' | 'repo';

// The actions that each refuse to start while their own run is in flight;
// fetch, checkout and branch creation share one slot.
type Job = 'init' | 'commit' | 'pull' | 'push' | 'remote' | 'branch' | 'resolve';

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

class Vcs {
  state = $state<RepoState>('unknown');
  status = $state.raw<GitStatus | null>(null);
  running = $state<Record<Job, boolean>>({
    init: false, commit: false, pull: false, push: false, remote: false, branch: false, resolve: false,
  });
  // Bumped after every status read, so open diffs can follow.
  generation = $state(0);
  private root: string | null = null;
  private adopted: Workspace | null = null;
  readonly queue = new RefreshQueue((flags, run) => void this.refresh(flags, run));

  // The window's workspace changed: another one opened (git waits for the
  // next frame), the same one reloaded, or none is open.
  follow(workspace: Workspace | null): void {
    const root = workspace?.root ?? null;
    if (root !== this.root) {
      this.root = root;
      this.queue.cancel();
      this.state = 'unknown';
      this.status = null;
      this.adopted = null;
      missing.adopt([]);
      if (root) this.queue.request({ deferGit: true });
      return;
    }
    if (root) this.queue.request();
  }

  private async refresh(flags: RefreshFlags, run: number): Promise<void> {
    const root = this.root;
    if (!root) return;
    if (flags.rescan) {
      // A fresh scan supersedes the list this workspace came with.
      this.adopted = app.workspace;
      await missing.rescan();
    } else this.adoptMissing();
    if (!this.queue.current(run)) return;
    if (flags.deferGit) await frame();
    performance.mark('vcs-status-start');
    try {
      const installed = (await core.gitInstalled()) === true;
      if (!this.queue.current(run)) return;
      app.gitInstalled = installed;
      if (!installed) return this.settle('no-git', null);
      const repo = (await core.gitIsRepo({ root })) === true;
      if (!this.queue.current(run)) return;
      if (!repo) return this.settle('plain', null);
      const status = await core.gitStatus({ root });
      if (!this.queue.current(run)) return;
      this.settle('repo', status);
      performance.mark('vcs-status-read');
    } catch {
      if (this.queue.current(run)) this.status = null;
    }
  }

  private settle(state: RepoState, status: GitStatus | null): void {
    this.state = state;
    this.status = status;
    this.generation++;
  }

  // The missing secrets the workspace came with, taken once per opened or
  // reloaded workspace so that a secret set since then stays set.
  private adoptMissing(): void {
    const workspace = app.workspace as (Workspace & { missingSecrets?: unknown }) | null;
    if (!workspace || workspace === this.adopted) return;
    this.adopted = workspace;
    missing.adopt(workspace.missingSecrets);
  }

  // Runs `job` unless its slot is busy: `body` with the workspace's root,
  // its failure as an error notice behind `failure`, then a refresh. True
  // when `body` succeeded.
  private async act(job: Job, failure: string, body: (root: string) => Promise<void>): Promise<boolean> {
    const root = this.root;
    if (!root || this.running[job]) return false;
    this.running[job] = true;
    let done = false;
    try {
      await body(root);
      done = true;
    } catch (error) {
      notices.error(failure, error);
    } finally {
      this.running[job] = false;
    }
    if (this.root === root) this.queue.now();
    return done;
  }

  // The workspace as it is on disk after git changed its files; `quiet`
  // when a notice already says why it may not read.
  private async reloadWorkspace(root: string, quiet = false): Promise<void> {
    if (app.workspace?.root === root) await app.reload(quiet);
  }

  init(): Promise<boolean> {
    return this.act('init', 'git init failed: ', async (root) => {
      await core.gitInit({ root });
      notices.notify('info', 'Workspace is now a git repo');
    });
  }

  commit(message: string): Promise<boolean> {
    return this.act('commit', 'Commit failed: ', async (root) => {
      await core.gitCommit({ root, message: message.trim() });
      notices.notify('info', 'Changes committed');
    });
  }

  pull(): Promise<boolean> {
    return this.act('pull', 'Pull failed: ', async (root) => {
      const outcome = await core.gitPull({ root });
      // Conflict markers keep a request from reading until it is settled;
      // the conflict notice says so, and the tree stays as it was.
      await this.reloadWorkspace(root, outcome.conflicted);
      if (outcome.conflicted) notices.notify('error', outcome.detail);
      else notices.notify('info', 'Pulled from upstream');
    });
  }

  push(): Promise<boolean> {
    return this.act('push', 'Push failed: ', async (root) => {
      await core.gitPush({ root });
      notices.notify('info', 'Pushed to upstream');
    });
  }

  fetch(): Promise<boolean> {
    return this.act('branch', 'Fetch failed: ', async (root) => {
      await core.gitFetch({ root });
      notices.notify('info', 'Fetched from remote');
    });
  }

  checkout(name: string): Promise<boolean> {
    return this.act('branch', 'Checkout failed: ', async (root) => {
      await core.gitCheckoutBranch({ root, name });
      await this.reloadWorkspace(root);
      notices.notify('info', `Switched to ${name}`);
    });
  }

  createBranch(raw: string): Promise<boolean> {
    const name = raw.trim();
    return this.act('branch', 'Create branch failed: ', async (root) => {
      await core.gitCreateBranch({ root, name });
      await this.reloadWorkspace(root);
      notices.notify('info', `Created and switched to ${name}`);
    });
  }

  addRemote(raw: string): Promise<boolean> {
    return this.act('remote', 'Add remote failed: ', async (root) => {
      await core.gitAddRemote({ root, name: 'origin', url: raw.trim() });
      notices.notify('info', 'Remote added');
    });
  }

  resolve(path: string, ours: boolean): Promise<boolean> {
    return this.act('resolve', 'Resolve failed: ', async (root) => {
      await core.gitResolveConflict({ root, path, ours });
      await this.reloadWorkspace(root);
      notices.notify('info', ours ? 'Kept your version' : 'Kept their version');
    });
  }

  async branches(): Promise<string[]> {
    const root = this.root;
    if (!root) return [];
    const list = await core.gitListBranches({ root });
    return Array.isArray(list) ? list : [];
  }
}

export const vcs = new Vcs();
