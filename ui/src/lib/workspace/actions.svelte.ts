// Item actions of the tree, menus and palette: each asks in the standard
// dialog, runs one command, reloads the workspace and reports failures.

import { core, shell } from '../bridge';
import { FILE_MANAGER } from '../frame/format';
import { DOCS_URL } from '../dialogs/links';
import { parentFolder, type FolderNode, type RequestNode } from './workspace';
import { app } from './app.svelte';
import { dialogs, notices } from '../frame/ui.svelte';

const NEW_TITLES: Record<string, string> = {
  http: 'New request',
  ws: 'New WebSocket request',
  sse: 'New SSE request',
  grpc: 'New gRPC request',
  mcp: 'New MCP request',
};

async function attempt(action: () => Promise<unknown>): Promise<boolean> {
  try {
    await action();
    await app.reload();
    return true;
  } catch (error) {
    notices.error('', error);
    return false;
  }
}

export async function newRequest(dir?: string, protocol = 'http'): Promise<void> {
  const ws = app.workspace;
  if (!ws) return;
  const name = await dialogs.text({ title: NEW_TITLES[protocol] ?? 'New request', field: { placeholder: 'Request name' }, confirm: 'Create' });
  if (name === null) return;
  let created = '';
  if (await attempt(async () => (created = await core.createRequest({ dir: dir ?? ws.root, name, protocol }))))
    await app.openRequest(created);
}

export async function newFolder(parent?: string): Promise<void> {
  const ws = app.workspace;
  if (!ws) return;
  const name = await dialogs.text({ title: 'New folder', field: { placeholder: 'Folder name' }, confirm: 'Create' });
  if (name !== null) await attempt(() => core.createFolder({ parent: parent ?? ws.root, name }));
}

export async function newEnvironment(): Promise<void> {
  const ws = app.workspace;
  if (!ws) return;
  const name = await dialogs.text({ title: 'New environment', field: { placeholder: 'Environment name' }, confirm: 'Create' });
  if (name !== null) await attempt(() => core.createEnvironment({ root: ws.root, name }));
}

export async function renameNode(node: RequestNode | FolderNode): Promise<void> {
  const name = await dialogs.text({ title: 'Rename', field: { initial: node.name }, confirm: 'Rename' });
  if (name === null) return;
  let renamed = '';
  const ok = await attempt(async () => {
    renamed = node.type === 'request' ? await core.renameRequest({ path: node.path, newName: name }) : await core.renameDir({ path: node.path, newName: name });
  });
  if (ok && renamed) {
    app.followPath(node.path, renamed);
    app.tabs = app.tabs.map((t) => (t.path === renamed ? { ...t, title: name } : t));
  }
}

export async function renameEnvironment(path: string, current: string): Promise<void> {
  const tab = app.tabs.find((t) => t.type === 'env' && t.path === path);
  if (tab?.dirty && !(await dialogs.confirm({ title: 'Rename', message: `“${tab.title}” has unsaved changes. Renaming reloads it from disk.` })))
    return;
  const name = await dialogs.text({ title: 'Rename', field: { initial: current }, confirm: 'Rename' });
  if (name === null) return;
  let renamed = '';
  if (await attempt(async () => (renamed = await core.renameEnvironment({ path, newName: name })))) {
    app.followPath(path, renamed);
    app.tabs = app.tabs.map((t) => (t.path === renamed ? { ...t, title: name } : t));
  }
}

export async function renameWorkspace(): Promise<void> {
  const ws = app.workspace;
  if (!ws) return;
  const name = await dialogs.text({ title: 'Rename workspace', field: { initial: ws.name }, confirm: 'Rename' });
  if (name === null) return;
  if (await attempt(() => core.renameWorkspace({ root: ws.root, newName: name }))) app.renamedWorkspace(ws.root, name);
}

export async function deleteItem(path: string, name: string, environment = false): Promise<void> {
  const ok = await dialogs.confirm({
    title: `Delete “${name}”?`,
    message: environment ? 'Any secret values will be removed from secure storage.' : 'This cannot be undone.',
    confirm: 'Delete',
    danger: true,
  });
  if (!ok) return;
  if (await attempt(() => core.deleteItem({ path }))) app.closeTabsUnder(path);
}

export async function cloneItem(kind: 'request' | 'folder' | 'environment', path: string): Promise<void> {
  const run = kind === 'request' ? core.cloneRequest : kind === 'folder' ? core.cloneFolder : core.cloneEnvironment;
  await attempt(() => run({ path }));
}

// Dropping on a folder moves into it, on a request before it; dropping an
// item on itself or into the folder it is already in does nothing.
export async function moveItem(srcPath: string, targetPath: string, into: boolean): Promise<void> {
  if (srcPath === targetPath) return;
  if (into && parentFolder(srcPath) === targetPath.replace(/\/+$/, '')) return;
  if (into && (targetPath + '/').startsWith(srcPath + '/')) return;
  try {
    const moved = await core.moveItem({ srcPath, targetPath, into });
    app.followPath(srcPath, moved);
    await app.reload();
  } catch (error) {
    notices.error('Move failed: ', error);
  }
}

export async function reveal(path: string): Promise<void> {
  try {
    await core.revealInFileManager({ path });
  } catch (error) {
    notices.error(`Couldn't reveal in ${FILE_MANAGER}: `, error);
  }
}

export async function openInFileManager(path: string): Promise<void> {
  try {
    await core.openInFileManager({ path });
  } catch (error) {
    notices.error(`Couldn't open in ${FILE_MANAGER}: `, error);
  }
}

export async function copyPath(path: string): Promise<void> {
  try {
    await shell.copy(path);
    notices.notify('info', 'Copied path');
  } catch (error) {
    notices.error('', error);
  }
}

export async function openDocs(): Promise<void> {
  try {
    await shell.openUrl(DOCS_URL);
  } catch (error) {
    notices.error(`Couldn't open ${DOCS_URL}: `, error);
  }
}
