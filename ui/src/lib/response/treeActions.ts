// A request's "Send" and "Copy as cURL" in the sidebar: the request opens
// first and the action runs on its tab.

import { app } from '../workspace/app.svelte';
import { copyAsCode } from './actions';
import { sending } from './send.svelte';

async function opened(path: string) {
  if (!(await app.openRequest(path))) return null;
  return app.tabs.find((t) => t.type === 'request' && t.path === path && !t.key) ?? null;
}

export async function sendFromTree(path: string): Promise<void> {
  const tab = await opened(path);
  if (tab) await sending.send(tab);
}

export async function copyFromTree(path: string): Promise<void> {
  const tab = await opened(path);
  if (tab) await copyAsCode(tab, 'curl');
}
