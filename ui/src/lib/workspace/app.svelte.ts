// The window's working state: the open workspace, the tabs, the recent list
// and the theme. Every change to disk goes through a command of the core.

import { core, shell } from '../bridge';
import { LocalSettings, pushRecent, type RecentWorkspace, type StoredTab, type ThemePref } from '../settings/settings';
import { ReopenStack, unsavedMessage, type ClosedTab } from '../tabs/tabs';
import { findNode, lastComponent, sameRoot, type Workspace, type Environment } from './workspace';
import type { StoredRequest } from '../editor/model';
import { dialogs, notices } from '../frame/ui.svelte';
import { errorText } from '../frame/notices';
import type { Comparison, EditorState } from '../editor/model';

export type TabType = 'request' | 'env' | 'folder' | 'summary' | 'agents';

export interface Tab {
  id: string;
  type: TabType;
  title: string;
  path: string;
  dirty: boolean;
  request?: StoredRequest;
  // A tab opened from a history entry or an example: "h:{ts} {url}" or
  // "ex:{path}:{id}".
  key?: string;
  // The request editor's state of this tab, its saved form, and the folder
  // an unsaved request goes to.
  editor?: EditorState;
  baseline?: Comparison;
  lastDir?: string | null;
}

export const settings = new LocalSettings(typeof localStorage === 'undefined' ? null : localStorage);

function uuid(): string {
  return typeof crypto !== 'undefined' && 'randomUUID' in crypto
    ? crypto.randomUUID()
    : Math.random().toString(36).slice(2) + Date.now().toString(36);
}

const lightQuery = typeof matchMedia === 'undefined' ? null : matchMedia('(prefers-color-scheme: light)');

class AppState {
  theme = $state<ThemePref>(settings.theme());
  systemLight = $state(lightQuery?.matches ?? false);
  // Replaced whole after every change, never edited in place: not proxied.
  workspace = $state.raw<Workspace | null>(null);
  loading = $state(false);
  restoring = $state(false);
  recents = $state<RecentWorkspace[]>(settings.recentWorkspaces());
  home = $state<string | null>(null);
  gitInstalled = $state(false);
  activeEnvId = $state<string | null>(null);
  tabs = $state<Tab[]>([]);
  activeTabId = $state<string | null>(null);
  paletteOpen = $state(false);
  filterShown = $state(false);
  filter = $state('');
  openFolders = $state(new Set<string>());
  instantTabScroll = false;
  readonly reopen = new ReopenStack();
  // Called with the ids of tabs as they close (a send in flight ends).
  readonly closeHooks: ((ids: string[]) => void)[] = [];

  effectiveTheme = $derived(this.theme === 'auto' ? (this.systemLight ? 'light' : 'dark') : this.theme);
  activeTab = $derived(this.tabs.find((t) => t.id === this.activeTabId) ?? null);
  activeEnv = $derived<Environment | null>(
    this.workspace?.environments.find((e) => e.id === this.activeEnvId) ?? null,
  );

  constructor() {
    lightQuery?.addEventListener('change', (e) => {
      this.systemLight = e.matches;
    });
  }

  // ---- Theme.

  applyTheme(): void {
    document.documentElement.dataset.theme = this.effectiveTheme;
    settings.setTheme(this.theme);
    shell.setTheme(this.theme === 'auto' ? null : this.theme).catch((e) => console.warn(e));
  }

  cycleTheme(): void {
    this.theme = nextTheme(this.theme);
  }

  // ---- Workspace.

  dirtyCount(): number {
    return this.tabs.filter((t) => t.dirty).length;
  }

  async confirmDiscard(count = this.dirtyCount()): Promise<boolean> {
    if (count === 0) return true;
    return dialogs.confirm({ title: 'Discard unsaved changes?', message: unsavedMessage(count), confirm: 'Discard changes', danger: true });
  }

  async openWorkspaceAt(folder: string): Promise<void> {
    const previous = this.workspace;
    const same = previous !== null && sameRoot(previous.root, folder);
    if (previous && !same && !(await this.confirmDiscard())) return;
    const previousTabs = this.tabs;
    const previousActive = this.activeTabId;
    if (!same) {
      this.tabs = [];
      this.activeTabId = null;
      this.workspace = null;
    }
    this.loading = true;
    performance.mark('workspace-open-start');
    try {
      const workspace = await core.openWorkspace({ root: folder });
      performance.mark('workspace-received');
      this.becomeCurrent(workspace);
    } catch (error) {
      const text = errorText(error);
      if (text.includes('not a workspace')) {
        this.loading = false;
        const name = lastComponent(folder) || folder;
        const create = await dialogs.confirm({
          title: 'Not a Quoll workspace',
          message: `“${name}” isn't a Quoll workspace yet (no quoll.workspace.yaml). Create one here? Your existing files won't be touched.`,
          confirm: 'Create workspace',
        });
        if (create) {
          try {
            const workspace = await core.createWorkspace({ root: folder, name: lastComponent(folder) || 'Workspace', seedSample: true });
            this.becomeCurrent(workspace);
            notices.notify('info', 'Workspace created');
            return;
          } catch (createError) {
            notices.error('Create failed: ', createError);
          }
        }
      } else {
        this.recents = this.recents.filter((r) => !sameRoot(r.root, folder));
        settings.setRecentWorkspaces(this.recents);
        notices.error('Open failed: ', error);
      }
      this.workspace = previous;
      this.tabs = previousTabs;
      this.activeTabId = previousActive;
    } finally {
      this.loading = false;
    }
  }

  private becomeCurrent(workspace: Workspace): void {
    const first = this.workspace === null || !sameRoot(this.workspace.root, workspace.root);
    this.workspace = workspace;
    settings.setLastWorkspace(workspace.root);
    this.recents = pushRecent(this.recents, { root: workspace.root, name: workspace.name, openedAt: Math.floor(Date.now() / 1000) });
    settings.setRecentWorkspaces(this.recents);
    if (first) this.chooseEnvironment(workspace);
    this.syncActiveWorkspace();
    if (this.tabs.length === 0) void this.restoreTabs(workspace);
  }

  private chooseEnvironment(workspace: Workspace): void {
    const stored = settings.lastEnv(workspace.root);
    const exists = (id: string | null) => id !== null && workspace.environments.some((e) => e.id === id);
    if (stored === '') this.activeEnvId = null;
    else if (stored !== undefined && exists(stored)) this.activeEnvId = stored;
    else if (exists(this.activeEnvId)) this.activeEnvId = this.activeEnvId;
    else this.activeEnvId = workspace.environments[0]?.id ?? null;
  }

  setEnvironment(id: string | null): void {
    this.activeEnvId = id;
    if (this.workspace) {
      if (this.workspace.environments.length === 0) settings.setLastEnv(this.workspace.root, null);
      else settings.setLastEnv(this.workspace.root, id ?? '');
    }
    this.syncActiveWorkspace();
  }

  private syncActiveWorkspace(): void {
    const env = this.workspace?.environments.find((e) => e.id === this.activeEnvId);
    core.setActiveWorkspace({ root: this.workspace?.root ?? null, environment: env?.name ?? null }).catch(() => {});
  }

  // `quiet` when the caller has already told the user why the workspace
  // may not read (a pull that left conflict markers in its files).
  async reload(quiet = false): Promise<void> {
    if (!this.workspace) return;
    try {
      this.workspace = await core.openWorkspace({ root: this.workspace.root });
    } catch (error) {
      if (!quiet) notices.error('Open failed: ', error);
    }
  }

  async closeWorkspace(): Promise<void> {
    if (!(await this.confirmDiscard())) return;
    this.tabs = [];
    this.activeTabId = null;
    this.workspace = null;
    settings.setLastWorkspace(null);
    this.syncActiveWorkspace();
  }

  async chooseAndOpen(): Promise<void> {
    try {
      const folder = await shell.chooseFolder('Choose workspace folder');
      if (folder) await this.openWorkspaceAt(folder);
    } catch (error) {
      notices.error('Open failed: ', error);
    }
  }

  // The workspace at `root` took a new name: its recent entry and its
  // settings tab show it, and the recent list is stored with it.
  renamedWorkspace(root: string, name: string): void {
    this.recents = this.recents.map((r) => (sameRoot(r.root, root) ? { ...r, name } : r));
    settings.setRecentWorkspaces(this.recents);
    this.tabs = this.tabs.map((t) => (t.type === 'folder' && sameRoot(t.path, root) ? { ...t, title: name } : t));
  }

  removeRecent(root: string): void {
    this.recents = this.recents.filter((r) => r.root !== root);
    settings.setRecentWorkspaces(this.recents);
  }

  clearRecents(): void {
    this.recents = [];
    settings.setRecentWorkspaces([]);
  }

  // ---- Tabs.

  storeTabs(): void {
    const root = this.workspace?.root;
    if (!root || this.restoring) return;
    const form = (t: Tab): StoredTab => ({ type: t.type, path: t.path });
    const tabs = this.tabs.filter((t) => t.path !== '').map(form);
    const active = this.activeTab && this.activeTab.path !== '' ? form(this.activeTab) : null;
    settings.setOpenTabs(root, { tabs, active });
  }

  private async restoreTabs(workspace: Workspace): Promise<void> {
    const stored = settings.openTabs(workspace.root);
    if (!stored || stored.tabs.length === 0) return;
    this.restoring = true;
    this.instantTabScroll = true;
    try {
      for (const entry of stored.tabs) {
        if (this.workspace?.root !== workspace.root) return;
        await this.openStored(entry, false);
      }
      const active = stored.active;
      if (active) {
        const found = this.tabs.find((t) => t.type === active.type && t.path === active.path);
        if (found) this.activeTabId = found.id;
      }
    } finally {
      this.restoring = false;
      this.instantTabScroll = false;
      if (this.workspace?.root === workspace.root) this.storeTabs();
    }
  }

  // Opens a stored or reopened tab; false when it no longer applies.
  async openStored(entry: StoredTab, activate = true): Promise<boolean> {
    const ws = this.workspace;
    if (!ws) return false;
    switch (entry.type) {
      case 'request':
        return this.openRequest(entry.path, activate, true);
      case 'env': {
        const index = ws.environmentPaths.indexOf(entry.path);
        if (entry.path !== 'globals' && index < 0) return false;
        this.openSingleton('env', entry.path, entry.path === 'globals' ? 'Globals' : ws.environments[index].name, activate);
        return true;
      }
      case 'folder': {
        const isRoot = sameRoot(entry.path, ws.root);
        const found = isRoot ? null : findNode(ws.nodes, entry.path);
        if (!isRoot && found?.node.type !== 'folder') return false;
        this.openSingleton('folder', entry.path, isRoot ? ws.name : found!.node.name, activate);
        return true;
      }
      case 'summary':
      case 'agents':
        if (!sameRoot(entry.path, ws.root)) return false;
        this.openSingleton(entry.type, ws.root, entry.type === 'summary' ? 'Summary' : 'Agents', activate);
        return true;
    }
  }

  openSingleton(type: Exclude<TabType, 'request'>, path: string, title: string, activate = true): void {
    const id = type === 'summary' || type === 'agents' ? type : `${type}_${path}`;
    if (!this.tabs.some((t) => t.id === id)) this.tabs = [...this.tabs, { id, type, title, path, dirty: false }];
    if (activate || this.activeTabId === null) this.activate(id);
    else this.storeTabs();
  }

  async openRequest(path: string, activate = true, quiet = false): Promise<boolean> {
    const open = this.tabs.find((t) => t.type === 'request' && t.path === path);
    if (open) {
      if (activate) this.activate(open.id);
      return true;
    }
    try {
      const request = await core.loadRequest({ path });
      const tab: Tab = { id: uuid(), type: 'request', title: request.name, path, dirty: false, request };
      this.tabs = [...this.tabs, tab];
      if (activate || this.activeTabId === null) this.activate(tab.id);
      else this.storeTabs();
      return true;
    } catch (error) {
      if (!quiet) notices.error('Load failed: ', error);
      return false;
    }
  }

  newTab(protocol = 'http'): void {
    const tab: Tab = {
      id: uuid(),
      type: 'request',
      title: 'Untitled',
      path: '',
      dirty: false,
      request: { id: '', name: 'Untitled', protocol, method: 'GET', url: '' },
    };
    this.tabs = [...this.tabs, tab];
    this.activate(tab.id);
  }

  activate(id: string): void {
    this.activeTabId = id;
    this.storeTabs();
  }

  cycleTab(step: number): void {
    if (this.tabs.length === 0) return;
    const at = this.tabs.findIndex((t) => t.id === this.activeTabId);
    const next = (at + step + this.tabs.length) % this.tabs.length;
    this.activate(this.tabs[next].id);
  }

  async closeTab(id: string, confirm = true): Promise<boolean> {
    const tab = this.tabs.find((t) => t.id === id);
    if (!tab) return false;
    if (confirm && tab.dirty) {
      const ok = await dialogs.confirm({
        title: 'Discard unsaved changes?',
        message: `“${tab.title}” has unsaved changes.`,
        confirm: 'Discard changes',
        danger: true,
      });
      if (!ok) return false;
    }
    this.dropTabs([id]);
    return true;
  }

  private dropTabs(ids: string[]): void {
    const root = this.workspace?.root ?? '';
    const closing = new Set(ids);
    let active = this.activeTabId;
    for (const tab of this.tabs) {
      if (!closing.has(tab.id)) continue;
      this.reopen.push({ type: tab.type, path: tab.path, root });
    }
    if (active !== null && closing.has(active)) {
      const at = this.tabs.findIndex((t) => t.id === active);
      const left = this.tabs.slice(0, at).reverse().find((t) => !closing.has(t.id));
      active = left?.id ?? this.tabs.find((t) => !closing.has(t.id))?.id ?? null;
    }
    this.tabs = this.tabs.filter((t) => !closing.has(t.id));
    this.activeTabId = active;
    this.storeTabs();
    for (const hook of this.closeHooks) hook(ids);
  }

  async closeMany(ids: string[]): Promise<void> {
    const dirty = this.tabs.filter((t) => ids.includes(t.id) && t.dirty).length;
    if (!(await this.confirmDiscard(dirty))) return;
    this.dropTabs(ids);
  }

  async reopenLast(): Promise<void> {
    const root = this.workspace?.root;
    if (!root) return;
    for (;;) {
      const entry: ClosedTab | null = this.reopen.pop(root, (e) => this.tabs.some((t) => t.type === e.type && t.path === e.path));
      if (!entry) return;
      if (await this.openStored(entry)) return;
    }
  }

  duplicate(id: string): void {
    const tab = this.tabs.find((t) => t.id === id);
    if (!tab || tab.type !== 'request' || !tab.request) return;
    const name = `${tab.request.name} copy`;
    const editor = tab.editor ? { ...$state.snapshot(tab.editor), name } : undefined;
    const lastDir = tab.path ? tab.path.slice(0, tab.path.lastIndexOf('/')) : tab.lastDir;
    const copy: Tab = { id: uuid(), type: 'request', title: name, path: '', dirty: true, request: { ...tab.request, name }, editor, lastDir };
    const at = this.tabs.indexOf(tab);
    this.tabs = [...this.tabs.slice(0, at + 1), copy, ...this.tabs.slice(at + 1)];
    this.activate(copy.id);
  }

  moveTab(from: number, to: number): void {
    const list = [...this.tabs];
    const [tab] = list.splice(from, 1);
    list.splice(to, 0, tab);
    this.tabs = list;
    this.storeTabs();
  }

  // A file moved or renamed from `from` to `to`: tabs showing it, or lying
  // under it when it was a folder, follow.
  followPath(from: string, to: string): void {
    const moved = (path: string) =>
      path === from ? to : path.startsWith(from + '/') ? to + path.slice(from.length) : null;
    let changed = false;
    this.tabs = this.tabs.map((t) => {
      const next = t.path ? moved(t.path) : null;
      if (next === null) return t;
      changed = true;
      const id = t.type === 'env' || t.type === 'folder' ? `${t.type}_${next}` : t.id;
      if (this.activeTabId === t.id) this.activeTabId = id;
      return { ...t, id, path: next };
    });
    if (changed) this.storeTabs();
  }

  closeTabsUnder(path: string): void {
    const ids = this.tabs.filter((t) => t.path === path || t.path.startsWith(path + '/')).map((t) => t.id);
    if (ids.length) this.dropTabs(ids);
  }
}

export function nextTheme(theme: ThemePref): ThemePref {
  return theme === 'dark' ? 'light' : theme === 'light' ? 'auto' : 'dark';
}

export const app = new AppState();
