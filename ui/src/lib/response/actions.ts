// What the user does with a request or an outcome besides sending it:
// copying it as code, downloading the body, saving examples.

import { core, shell } from '../bridge';
import { dialogs, notices } from '../frame/ui.svelte';
import { app, type Tab } from '../workspace/app.svelte';
import { findNode } from '../workspace/workspace';
import { requestAsCode, type CodeFormat } from './copyAsCode';
import { downloadName } from './display';
import { checkScripts, fxScripts } from './scripts';
import { scriptGate, scriptSources, storedForm, sending } from './send.svelte';
import type { Example, HistoryEntry, HttpRequestSpec, HttpResponseData } from './types';

export const COPY_SENTENCE = "You're about to copy a request whose ƒx value scripts run to resolve it.";

export async function copyAsCode(tab: Tab, format: CodeFormat): Promise<void> {
  const request = tab.request;
  const ws = app.workspace;
  if (!request) return;
  if (!(await checkScripts(fxScripts(scriptSources(request, tab.path)), COPY_SENTENCE, scriptGate))) return;
  try {
    const spec = ws
      ? await core.buildSpec({
          root: ws.root, path: tab.path, request: storedForm(request), env: app.activeEnv ?? null, globals: ws.globals, extra: [],
        })
      : ({ ...storedForm(request), vars: {}, secretVars: [] } as unknown as HttpRequestSpec);
    const rendered = await core.renderRequest({ spec });
    await shell.copy(requestAsCode(format, rendered));
    notices.notify('info', `Copied as ${format}`);
  } catch (error) {
    notices.error('', error);
  }
}

export async function download(tab: Tab, response: HttpResponseData): Promise<void> {
  try {
    const written = await core.saveResponse({
      defaultName: downloadName(tab.request?.name ?? tab.title, response.contentType),
      body: response.body,
      bodyBase64: response.bodyBase64 ?? null,
    });
    if (written) notices.notify('info', 'Response downloaded');
  } catch (error) {
    notices.error('', error);
  }
}

function uuid(): string {
  return crypto.randomUUID();
}

async function saveExample(path: string, example: Example): Promise<void> {
  try {
    await core.saveExample({ path, example });
    await app.reload();
    notices.notify('info', 'Example saved');
  } catch (error) {
    notices.error('', error);
  }
}

export function canSaveExample(tab: Tab): boolean {
  return tab.path !== '' && !tab.key && sending.outcome(tab.id).response !== undefined;
}

export async function saveAsExample(tab: Tab): Promise<void> {
  const { response, spec } = sending.outcome(tab.id);
  if (!canSaveExample(tab) || !response || !spec) return;
  const name = await dialogs.text({
    title: 'Save example',
    message: 'Saved to the workspace next to the request. Secrets are redacted.',
    field: { initial: `${response.status} ${response.statusText}`.trim(), placeholder: 'Example name' },
    confirm: 'Save',
  });
  if (name === null) return;
  await saveExample(tab.path, {
    id: uuid(), name: name || String(response.status), ts: Math.floor(Date.now() / 1000), status: response.status, spec, response,
  });
}

// The request an entry of the history is added to: the one that sent it
// when it still exists, else the active saved request.
function exampleTarget(entry: HistoryEntry): { path: string; name: string } | null {
  const ws = app.workspace;
  if (ws && entry.sourcePath) {
    const found = findNode(ws.nodes, entry.sourcePath);
    if (found?.node.type === 'request') return { path: found.node.path, name: found.node.name };
  }
  const active = app.activeTab;
  if (active?.type === 'request' && active.path && !active.key) return { path: active.path, name: active.request?.name ?? active.title };
  return null;
}

export async function addHistoryAsExample(entry: HistoryEntry): Promise<void> {
  const target = exampleTarget(entry);
  if (!target) {
    notices.notify('error', 'Open the target request first to add this as its example');
    return;
  }
  const status = entry.status ?? 0;
  const name = await dialogs.text({
    title: 'Add as example',
    message: `Saved next to “${target.name}”. Secrets are redacted.`,
    field: { initial: entry.name || `${entry.status ?? ''} ${entry.method}`.trim(), placeholder: 'Example name' },
    confirm: 'Save',
  });
  if (name === null) return;
  await saveExample(target.path, {
    id: uuid(), name: name || String(status), ts: Math.floor(Date.now() / 1000), status, spec: entry.spec,
    ...(entry.response ? { response: entry.response } : {}),
  });
}

// An unsaved editor request carrying a stored spec.
export function requestFromSpec(spec: HttpRequestSpec, name: string): NonNullable<Tab['request']> {
  return {
    id: '', name, protocol: 'http', method: spec.method, url: spec.url, headers: spec.headers ?? [], query: spec.query ?? [],
    body: spec.body ?? { kind: 'none' }, auth: spec.auth ?? { type: 'none' }, tls: spec.tls ?? {},
    preScript: spec.preScript ?? '', postScript: spec.postScript ?? '', followRedirects: spec.followRedirects ?? null,
    maxRedirects: spec.maxRedirects ?? null, timeoutMs: spec.timeoutMs ?? null, variables: [],
  };
}

// Opens (or activates) the tab of a stored exchange.
export function openStoredExchange(key: string, title: string, spec: HttpRequestSpec, response: HttpResponseData | null | undefined): void {
  const open = app.tabs.find((t) => t.key === key);
  if (open) {
    app.activate(open.id);
    return;
  }
  const tab: Tab = { id: uuid(), type: 'request', title, path: '', dirty: false, key, request: requestFromSpec(spec, title) };
  app.tabs = [...app.tabs, tab];
  sending.setOutcome(tab.id, response ? { response, spec } : {});
  app.activate(tab.id);
}
