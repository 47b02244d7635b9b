// Sending the active request tab: the script check, resolution, the send
// itself, writing environment changes back and recording the history. The
// outcome of each tab and its send in flight live here, keyed by tab id, so
// that a tab can be left while its request runs.

import { core } from '../bridge';
import { dialogs, notices } from '../frame/ui.svelte';
import { errorText } from '../frame/notices';
import { app, type Tab } from '../workspace/app.svelte';
import { findNode, type Environment } from '../workspace/workspace';
import { checkScripts, sendScripts, type ScriptGate, type ScriptSources } from './scripts';
import type { HistoryEntry, HttpRequestSpec, HttpResponseData } from './types';
import { applyEnvChanges, type EnvVariable } from './envChanges';
import { settings } from '../workspace/app.svelte';
import { history } from '../history/history.svelte';

export interface Outcome {
  response?: HttpResponseData;
  error?: string;
  spec?: HttpRequestSpec; // kept only with a response
}

interface InFlight {
  requestId: string;
  startedAt: number;
}

// Shown when nothing else sets them.
const DEFAULT_TIMEOUT_MS = 30000;
const DEFAULT_FOLLOW_REDIRECTS = true;
const DEFAULT_MAX_REDIRECTS = 10;
// How often a cancel is asked again while its send is being registered.
const CANCEL_REPEAT_MS = 100;

export const SEND_SENTENCE = "You're about to send a request that runs scripts.";

type Request = NonNullable<Tab['request']>;

function uuid(): string {
  return crypto.randomUUID();
}

export const scriptGate: ScriptGate = {
  untrusted: (scripts) => core.untrustedScripts({ scripts }),
  trust: (scripts) => core.trustScripts({ scripts }),
  confirm: ({ title, message }) => dialogs.confirm({ title, message, confirm: 'Enable & run', danger: true }),
};

// A saved URL holds no query once the query rows carry it.
export function urlWithoutQuery(request: Request): string {
  const url = String(request.url ?? '');
  const rows = Array.isArray(request.query) ? request.query : [];
  if (rows.length === 0) return url;
  const at = url.indexOf('?');
  return at < 0 ? url : url.slice(0, at);
}

// The request as the editor holds it, in the stored form the core reads.
export function storedForm(request: Request): Record<string, unknown> {
  return { ...request, url: urlWithoutQuery(request) };
}

export function scriptSources(request: Request, path: string): ScriptSources {
  const ws = app.workspace;
  const folders = ws && path ? (findNode(ws.nodes, path)?.ancestors ?? []) : [];
  return {
    workspace: (ws?.rootSettings as ScriptSources['workspace']) ?? null,
    folders: folders as ScriptSources['folders'],
    request: request as ScriptSources['request'],
    globals: (ws?.globals as ScriptSources['globals']) ?? [],
    environment: (app.activeEnv?.variables as ScriptSources['environment']) ?? [],
  };
}

class Sending {
  // Replaced whole on every change, never edited in place: not proxied.
  outcomes = $state.raw<Record<string, Outcome>>({});
  inFlight = $state<Record<string, InFlight>>({});
  // Per tab: whether the last send's write-back and recording have ended.
  recorded = $state.raw<Record<string, boolean>>({});
  // Sends the person cancelled, by request id, until each has ended.
  private cancelled = new Set<string>();
  // What the send inputs do for the live protocols; set by their views.
  live: ((tab: Tab) => void) | null = null;

  constructor() {
    app.closeHooks.push((ids) => this.forget(ids));
  }

  outcome(tabId: string): Outcome {
    return this.outcomes[tabId] ?? {};
  }

  setOutcome(tabId: string, outcome: Outcome): void {
    this.outcomes = { ...this.outcomes, [tabId]: outcome };
  }

  isSending(tabId: string): boolean {
    return tabId in this.inFlight;
  }

  // Closing a tab cancels its send and drops its outcome.
  private forget(ids: string[]): void {
    for (const id of ids) {
      const flight = this.inFlight[id];
      if (flight) this.stop(id, flight.requestId);
    }
    const outcomes = { ...this.outcomes };
    const recorded = { ...this.recorded };
    for (const id of ids) {
      delete outcomes[id];
      delete recorded[id];
    }
    this.outcomes = outcomes;
    this.recorded = recorded;
  }

  cancel(tabId: string): void {
    const flight = this.inFlight[tabId];
    if (flight) this.stop(tabId, flight.requestId);
  }

  // The core knows a send only once `execute_request` has registered it: a
  // cancel that comes while the spec is still being built is remembered here
  // and stops the send before it goes out, and one that comes as the send is
  // registered is asked again until the send has ended.
  private stop(tabId: string, requestId: string): void {
    this.cancelled.add(requestId);
    const ask = () => {
      if (this.inFlight[tabId]?.requestId !== requestId) return;
      core.cancelRequest({ requestId }).catch(() => {});
      setTimeout(ask, CANCEL_REPEAT_MS);
    };
    ask();
  }

  sendActive(): Promise<void> {
    const tab = app.activeTab;
    return tab ? this.send(tab) : Promise.resolve();
  }

  async send(tab: Tab): Promise<void> {
    const request = tab.request;
    if (tab.type !== 'request' || !request) return;
    if ((request.protocol ?? 'http') !== 'http') {
      this.live?.(tab);
      return;
    }
    if (String(request.url ?? '').trim() === '' || this.isSending(tab.id)) return;
    const sources = scriptSources(request, tab.path);
    if (!(await checkScripts(sendScripts(sources), SEND_SENTENCE, scriptGate))) return;
    if (this.isSending(tab.id)) return;

    // What the history records is the tab as it was when the send started.
    const started = { name: request.name, method: request.method, url: String(request.url ?? ''), path: tab.path };
    const requestId = uuid();
    const ws = app.workspace;
    const env = app.activeEnv;
    const envPath = env && ws ? ws.environmentPaths[ws.environments.indexOf(env)] : null;
    this.setOutcome(tab.id, {});
    this.recorded = { ...this.recorded, [tab.id]: false };
    this.inFlight = { ...this.inFlight, [tab.id]: { requestId, startedAt: Date.now() } };
    try {
      const spec = ws
        ? await core.buildSpec({
            root: ws.root, path: tab.path, request: storedForm(request), env: env ?? null, globals: ws.globals, extra: [],
          })
        : await localSpec(request);
      if (this.cancelled.has(requestId)) throw new Error('request cancelled');
      const response = await core.executeRequest({ spec, requestId });
      performance.mark('response-arrived');
      const endedAt = Math.floor(Date.now() / 1000);
      if (!app.tabs.some((t) => t.id === tab.id)) return;
      this.setOutcome(tab.id, { response, spec });
      // The response shows at once: writing back and recording (which copy
      // the whole exchange through the bridge) follow after it is painted.
      this.land(tab.id);
      await nextPaint();
      if (Object.keys(response.envChanges ?? {}).length > 0 && env && envPath) await writeBack(env, envPath, response.envChanges);
      if (ws && !settings.historyPaused()) {
        const entry: HistoryEntry = {
          ts: endedAt,
          name: started.name,
          method: started.method,
          url: response.finalUrl || started.url,
          status: response.status,
          timingMs: response.timingMs,
          spec,
          response,
          ...(started.path ? { sourcePath: started.path } : {}),
        };
        await history.append(ws.root, entry);
      }
    } catch (error) {
      const text = errorText(error);
      if (/cancelled/i.test(text)) notices.notify('info', 'Cancelled');
      else if (app.tabs.some((t) => t.id === tab.id)) this.setOutcome(tab.id, { error: text });
    } finally {
      this.cancelled.delete(requestId);
      this.land(tab.id);
      this.recorded = { ...this.recorded, [tab.id]: true };
    }
  }

  private land(tabId: string): void {
    if (!(tabId in this.inFlight)) return;
    const flights = { ...this.inFlight };
    delete flights[tabId];
    this.inFlight = flights;
  }
}

function nextPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

// The spec of a request sent with no workspace open: only its own settings.
export async function localSpec(request: Request): Promise<HttpRequestSpec> {
  let prefs: { timeoutMs?: number | null; followRedirects?: boolean | null; maxRedirects?: number | null } = {};
  try {
    prefs = (await core.getAppPrefs()) ?? {};
  } catch {
    prefs = {};
  }
  const auth = request.auth as { type?: string } | undefined;
  return {
    method: request.method,
    url: urlWithoutQuery(request),
    headers: (request.headers as HttpRequestSpec['headers']) ?? [],
    query: (request.query as HttpRequestSpec['query']) ?? [],
    body: request.body ?? { kind: 'none' },
    followRedirects: (request.followRedirects as boolean | null) ?? prefs.followRedirects ?? DEFAULT_FOLLOW_REDIRECTS,
    maxRedirects: (request.maxRedirects as number | null) ?? prefs.maxRedirects ?? DEFAULT_MAX_REDIRECTS,
    timeoutMs: (request.timeoutMs as number | null) ?? prefs.timeoutMs ?? DEFAULT_TIMEOUT_MS,
    vars: {},
    secretVars: [],
    auth: !auth || auth.type === 'inherit' ? { type: 'none' } : auth,
    tls: request.tls ?? {},
    preScript: request.preScript ?? '',
    postScript: request.postScript ?? '',
  };
}

async function writeBack(env: Environment, path: string, changes: Record<string, string>): Promise<void> {
  const environment = { ...env, variables: applyEnvChanges((env.variables as EnvVariable[]) ?? [], changes) };
  try {
    await core.saveEnvironment({ path, environment });
    await app.reload();
  } catch (error) {
    notices.error('Env update failed: ', error);
  }
}

export const sending = new Sending();
