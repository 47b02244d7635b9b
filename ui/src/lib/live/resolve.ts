// Resolving a live request before it opens: the user enables the ƒx value
// scripts in scope first, then the variables in scope are resolved once and
// substituted into the texts the session needs, and TLS settings are
// resolved for their target (with the certificate registered for it).

import { errorText } from '../frame/notices';
import { requestLevels } from '../editor/context.svelte';
import { scopeLists } from '../editor/inherit';
import type { ScopeVariable } from '../editor/refs';
import { sendForm, type RequestTab } from '../editor/session.svelte';
import { checkScripts, fxScripts } from '../response/scripts';
import { localSpec, scriptGate, scriptSources, storedForm } from '../response/send.svelte';
import { app } from '../workspace/app.svelte';
import { liveCommands } from './commands';

export const FX_NOT_ENABLED = 'ƒx value scripts not enabled';

export const SENTENCES = {
  connection: "You're about to open a connection that runs ƒx value scripts.",
  message: "You're about to send a message that runs ƒx value scripts.",
  stream: "You're about to open a stream that runs ƒx value scripts.",
} as const;

export interface Resolved {
  texts(texts: string[]): Promise<string[]>;
  tls(target: string, tls: unknown): Promise<unknown>;
}

function request(tab: RequestTab) {
  return sendForm(tab.editor);
}

// Fails with FX_NOT_ENABLED when the user keeps the scripts disabled.
async function enableScripts(tab: RequestTab, sentence: string): Promise<void> {
  const sources = scriptSources(request(tab), tab.path);
  if (!(await checkScripts(fxScripts(sources), sentence, scriptGate))) throw new Error(FX_NOT_ENABLED);
}

export async function resolveFor(tab: RequestTab, sentence: string): Promise<Resolved> {
  await enableScripts(tab, sentence);
  const ws = app.workspace;
  const levels = requestLevels(tab.path, tab.lastDir);
  const variables = tab.editor.variables as ScopeVariable[];
  const scopes = scopeLists((ws?.globals ?? []) as ScopeVariable[], levels, app.activeEnv?.variables as ScopeVariable[] | undefined, variables);
  const vars = await liveCommands.resolveVars(scopes);
  return {
    texts: (texts) => (texts.length ? liveCommands.substituteVars(texts, vars) : Promise.resolve([])),
    tls: (target, tls) =>
      ws
        ? liveCommands.resolveTls({ root: ws.root, path: tab.path, target, tls, env: app.activeEnv ?? null, globals: ws.globals, local: variables })
        : Promise.resolve(tls),
  };
}

// The request that opens a stream, resolved as a send resolves it, with
// the method GET.
export async function resolveStreamSpec(tab: RequestTab): Promise<unknown> {
  await enableScripts(tab, SENTENCES.stream);
  const form = { ...request(tab), method: 'GET' };
  const ws = app.workspace;
  if (!ws) return localSpec(form);
  return liveCommands.buildSpec({ root: ws.root, path: tab.path, request: storedForm(form), env: app.activeEnv ?? null, globals: ws.globals, extra: [] });
}

export { errorText };
