// The palette's entries in their listed order: actions, then with a
// workspace its environments, folders and requests, then other recent
// workspaces.
import type { PaletteEntry } from './palette';
import type { RecentWorkspace, ThemePref } from '../settings/settings';
import { allFolders, allRequests, sameRoot, type Workspace } from '../workspace/workspace';
import { IS_APPLE, shortcut } from '../frame/format';
import { DOCS_URL } from '../dialogs/links';

export interface PaletteContext {
  workspace: Workspace | null;
  activeEnvId: string | null;
  recents: RecentWorkspace[];
  theme: ThemePref;
  historyPaused: boolean;
  // Newest first; the palette offers the first 30.
  history?: { ts: number; name: string; method: string; url: string; status: number | null }[];
  requestTabActive?: boolean;
}

export interface PaletteActions {
  newTab(protocol?: string): void;
  reopenTab(): void;
  toggleHistory(): void;
  showSummary(): void;
  showLog(): void;
  cycleTheme(): void;
  openWorkspace(): void;
  closeWorkspace(): void;
  newFolder(): void;
  newRequest(): void;
  newEnvironment(): void;
  docs(): void;
  openDialog(name: 'settings' | 'certificates' | 'cookies'): void;
  useEnvironment(id: string | null): void;
  openFolder(path: string, name: string): void;
  openRequest(path: string): void;
  openRecent(root: string): void;
  sendRequest?(): void;
  clearHistory?(): void;
  openHistory?(index: number): void;
  saveRequest?(): void;
  showAgents?(connect: boolean): void;
  importCurl?(): void;
}

export const PALETTE_HISTORY_LIMIT = 30;

const NEXT: Record<ThemePref, ThemePref> = { dark: 'light', light: 'auto', auto: 'dark' };

export function paletteEntries(ctx: PaletteContext, a: PaletteActions): PaletteEntry[] {
  const list: PaletteEntry[] = [];
  const action = (title: string, run: () => void, subtitle?: string, keys?: string) =>
    list.push({ id: 'action:' + title, section: 'Action', title, subtitle, shortcut: keys, run });
  // Shortcuts the window leaves to the native menu on Apple platforms.
  const offApple = (key: string) => (IS_APPLE ? undefined : shortcut(key));
  if (a.sendRequest) action('Send request', () => a.sendRequest?.(), undefined, shortcut('Enter'));
  if (ctx.workspace && ctx.requestTabActive && a.saveRequest) action('Save request', () => a.saveRequest!(), undefined, shortcut('S'));
  action('New tab', () => a.newTab(), undefined, shortcut('T'));
  action('Reopen closed tab', () => a.reopenTab(), undefined, shortcut('T', true));
  action('New WebSocket request', () => a.newTab('ws'));
  action('New SSE request', () => a.newTab('sse'));
  action('New gRPC request', () => a.newTab('grpc'));
  action('New MCP request', () => a.newTab('mcp'));
  if (ctx.workspace && a.importCurl) action('Import from cURL', () => a.importCurl?.());
  action(ctx.historyPaused ? 'Resume history recording' : 'Pause history recording', () => a.toggleHistory());
  if (ctx.workspace && a.clearHistory) action('Clear history', () => a.clearHistory?.());
  if (ctx.workspace) action('Show workspace summary', () => a.showSummary());
  if (ctx.workspace && a.showAgents) {
    action('Show agents', () => a.showAgents?.(false), 'Connected AI agents, activity, secrets and writes');
    action('Connect MCP', () => a.showAgents?.(true), 'Wire Quoll into an AI host');
  }
  action('Manage cookies', () => a.openDialog('cookies'));
  action('Show warnings and errors', () => a.showLog(), "This session's log");
  action(`Switch theme to ${NEXT[ctx.theme]}`, () => a.cycleTheme(),
    ctx.theme === 'auto' ? 'Currently auto (following the system)' : `Currently ${ctx.theme}`);
  action('Settings', () => a.openDialog('settings'), undefined, offApple(','));
  action('Certificates', () => a.openDialog('certificates'), 'Client certificates, registered per host');
  action('Open workspace', () => a.openWorkspace(), undefined, offApple('O'));
  if (ctx.workspace) {
    action('Close workspace', () => a.closeWorkspace());
    action('New folder', () => a.newFolder());
    action('New request', () => a.newRequest());
    action('New environment', () => a.newEnvironment());
  }
  action('Documentation', () => a.docs(), DOCS_URL.replace(/^https:\/\//, ''));
  const ws = ctx.workspace;
  if (ws) {
    for (const env of ws.environments) {
      if (env.id === ctx.activeEnvId) continue;
      list.push({ id: 'env:' + env.id, section: 'Environment', title: `Use environment: ${env.name}`, run: () => a.useEnvironment(env.id) });
    }
    if (ctx.activeEnvId !== null)
      list.push({ id: 'env:none', section: 'Environment', title: 'Use no environment', run: () => a.useEnvironment(null) });
    for (const { folder, names } of allFolders(ws.nodes))
      list.push({ id: 'folder:' + folder.path, section: 'Folder', title: folder.name, subtitle: names.slice(0, -1).join(' / ') || undefined,
        run: () => a.openFolder(folder.path, folder.name) });
    for (const { request, names } of allRequests(ws.nodes)) {
      const head = request.protocol && request.protocol !== 'http' ? request.protocol.toUpperCase() : request.method.toUpperCase();
      list.push({ id: 'request:' + request.path, section: 'Request', title: request.name,
        subtitle: names.length ? `${head} · ${names.join(' / ')}` : head, run: () => a.openRequest(request.path) });
    }
  }
  if (ws && a.openHistory) {
    (ctx.history ?? []).slice(0, PALETTE_HISTORY_LIMIT).forEach((entry, i) =>
      list.push({ id: `history:${entry.ts}:${entry.url}:${i}`, section: 'History', title: `${entry.method} ${entry.name || entry.url}`,
        subtitle: `${entry.status ?? '—'} · ${new Date(entry.ts * 1000).toLocaleString()}`, run: () => a.openHistory?.(i) }));
  }
  for (const recent of ctx.recents) {
    if (ws && sameRoot(recent.root, ws.root)) continue;
    list.push({ id: 'workspace:' + recent.root, section: 'Workspace', title: recent.name || recent.root, subtitle: recent.root,
      run: () => a.openRecent(recent.root) });
  }
  return list;
}
