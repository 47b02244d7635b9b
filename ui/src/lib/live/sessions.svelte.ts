// The live views of one request tab: a WebSocket connection, an SSE stream,
// gRPC calls and an MCP session, each with its status and log. A tab's views
// exist while the tab is active; leaving it tears them down, closing what
// they hold, and coming back starts from "idle" with empty logs.

import { pageEvents } from '../frame/events';
import { dialogs } from '../frame/ui.svelte';
import type { RequestTab } from '../editor/session.svelte';
import { liveCommands } from './commands';
import type { GrpcDraft, McpDraft } from './config';
import {
  argumentsTemplate, connectedText, grpcErrorText, includeFolders, logLineText, progressText, toolResultText,
} from './format';
import { LiveLog } from './log.svelte';
import { errorText, resolveFor, resolveStreamSpec, SENTENCES } from './resolve';
import type { GrpcEvent, GrpcSchema, KeyValue, McpEvent, McpSchema, McpTransport, SseEvent, WsEvent } from './types';

const newId = () => crypto.randomUUID();

// One session id the view owns at a time: events of any other id (an
// earlier connection, another tab's) never reach it.
class Owned {
  id: string | null = null;
  private detach: (() => void) | null = null;

  take(event: string, handler: (payload: never) => void): string {
    this.release();
    const id = newId();
    this.id = id;
    this.detach = pageEvents.attach(event, id, handler as (payload: unknown) => void);
    return id;
  }

  is(id: string): boolean {
    return this.id === id;
  }

  release(): void {
    this.detach?.();
    this.detach = null;
    this.id = null;
  }
}

function enabledPairs(rows: KeyValue[]): KeyValue[] {
  return rows.filter((r) => r.enabled !== false && r.key !== '');
}

// Substitutes the keys and values of `rows` with the rest of `texts`.
async function resolvedPairs(texts: string[], rows: KeyValue[], resolve: (t: string[]) => Promise<string[]>) {
  const out = await resolve([...texts, ...rows.flatMap((r) => [r.key, r.value])]);
  const pairs = rows.map((_, i) => ({ key: out[texts.length + 2 * i], value: out[texts.length + 2 * i + 1], enabled: true }));
  return { texts: out.slice(0, texts.length), pairs };
}

export type StreamStatus = 'idle' | 'connecting' | 'open' | 'closed' | 'error';

// What a WebSocket and an event-stream view share: a status, a log, the
// one connection the view owns, and how that connection's open, close and
// error events show.
abstract class StreamView {
  status = $state<StreamStatus>('idle');
  readonly log = new LiveLog();
  protected readonly session = new Owned();
  protected gone = false;

  constructor(protected readonly tab: RequestTab) {}

  // Closes the connection `id` in the core.
  protected abstract close(id: string): Promise<unknown>;

  get busy(): boolean {
    return this.status === 'connecting' || this.status === 'open';
  }

  protected fail(text: string): void {
    this.status = 'error';
    this.log.add('sys', text);
  }

  disconnect(): void {
    if (this.session.id) void this.close(this.session.id).catch(() => {});
  }

  // The events every stream has; false for a message, which each view shows its own way.
  protected onStreamEvent(e: { kind: string; data?: string; count?: number }): boolean {
    switch (e.kind) {
      case 'skipped':
        this.log.skip(e.count ?? 0);
        return true;
      case 'open':
        this.status = 'open';
        this.log.add('sys', 'Connected');
        return true;
      case 'close':
        this.status = 'closed';
        this.log.add('sys', 'Closed');
        return true;
      case 'error':
        this.status = 'error';
        this.log.add('sys', `Error: ${e.data ?? ''}`);
        return true;
    }
    return false;
  }

  teardown(): void {
    this.gone = true;
    const id = this.session.id;
    this.session.release();
    if (id) void this.close(id).catch(() => {});
  }
}

export class WsView extends StreamView {
  message = $state('');

  protected close(id: string): Promise<unknown> {
    return liveCommands.wsClose(id);
  }

  async connect(): Promise<void> {
    const draft = this.tab.editor;
    let url: string;
    let headers: KeyValue[];
    let tls: unknown;
    try {
      const resolved = await resolveFor(this.tab, SENTENCES.connection);
      const r = await resolvedPairs([draft.url], enabledPairs(draft.headers), resolved.texts);
      url = r.texts[0].trim();
      headers = r.pairs;
      tls = url ? await resolved.tls(url, draft.tls) : draft.tls;
    } catch (error) {
      if (!this.gone) this.fail(`Resolve failed: ${errorText(error)}`);
      return;
    }
    if (this.gone) return;
    if (!url) return this.fail('No URL set');
    const id = this.session.take('ws:event', (e: WsEvent) => this.onEvent(e));
    this.status = 'connecting';
    try {
      await liveCommands.wsConnect(id, url, headers, tls);
      // Left or replaced while it opened: nobody watches it any more.
      if (!this.session.is(id)) void liveCommands.wsClose(id).catch(() => {});
    } catch (error) {
      if (this.session.is(id)) this.fail(`Connect failed: ${errorText(error)}`);
    }
  }

  async send(): Promise<void> {
    const id = this.session.id;
    if (!id || this.status !== 'open' || this.message.trim() === '') return;
    let text: string;
    try {
      const resolved = await resolveFor(this.tab, SENTENCES.message);
      [text] = await resolved.texts([this.message]);
    } catch (error) {
      this.log.add('sys', `Resolve failed: ${errorText(error)}`);
      return;
    }
    // Logged before it goes, so that an echo never shows above it.
    this.log.add('out', text);
    this.message = '';
    try {
      await liveCommands.wsSend(id, text);
    } catch (error) {
      this.log.add('sys', `Send failed: ${errorText(error)}`);
    }
  }

  private onEvent(e: WsEvent): void {
    if (!this.onStreamEvent(e) && e.kind === 'message')
      this.log.add('in', e.binary ? `[binary base64] ${e.data ?? ''}` : (e.data ?? ''));
  }
}

export class SseView extends StreamView {
  protected close(id: string): Promise<unknown> {
    return liveCommands.sseClose(id);
  }

  async connect(): Promise<void> {
    let spec: unknown;
    try {
      spec = await resolveStreamSpec(this.tab);
    } catch (error) {
      if (!this.gone) this.fail(`Resolve failed: ${errorText(error)}`);
      return;
    }
    if (this.gone) return;
    const url = String((spec as { url?: unknown })?.url ?? '').trim();
    if (!url) return this.fail('No URL set');
    const id = this.session.take('sse:event', (e: SseEvent) => this.onEvent(e));
    this.status = 'connecting';
    try {
      await liveCommands.sseConnect(id, spec);
      if (!this.session.is(id)) void liveCommands.sseClose(id).catch(() => {});
    } catch (error) {
      if (this.session.is(id)) this.fail(`Connect failed: ${errorText(error)}`);
    }
  }

  private onEvent(e: SseEvent): void {
    if (!this.onStreamEvent(e) && e.kind === 'message')
      this.log.add('in', e.data ?? '', { event: e.event, lastEventId: e.lastEventId });
  }
}

export type GrpcStatus = 'idle' | 'reflecting' | 'ready' | 'calling' | 'done' | 'error';

export class GrpcView {
  status = $state<GrpcStatus>('idle');
  schema = $state.raw<GrpcSchema | null>(null);
  // A failed reflection or load, shown in place of the services.
  error = $state('');
  // The running call takes more messages (client streaming, before End).
  streaming = $state(false);
  readonly log = new LiveLog();
  private readonly call = new Owned();
  private gone = false;

  constructor(private readonly tab: RequestTab) {}

  get settings(): GrpcDraft {
    return this.tab.editor.grpc as GrpcDraft;
  }

  get calling(): boolean {
    return this.status === 'calling';
  }

  method() {
    const s = this.settings;
    return this.schema?.services.find((x) => x.name === s.service)?.methods.find((m) => m.name === s.method) ?? null;
  }

  async reflect(): Promise<void> {
    const s = this.settings;
    if (s.target.trim() === '' || this.status === 'reflecting') return;
    this.status = 'reflecting';
    this.error = '';
    let target: string;
    let tls: unknown;
    try {
      const resolved = await resolveFor(this.tab, SENTENCES.connection);
      [target] = await resolved.texts([s.target]);
      target = target.trim();
      tls = await resolved.tls(target, s.tls);
    } catch (error) {
      if (this.gone) return;
      this.status = 'error';
      this.log.add('sys', `Resolve failed: ${errorText(error)}`);
      return;
    }
    try {
      this.adopt(await liveCommands.grpcReflect(target, tls));
    } catch (error) {
      this.failSchema(error);
    }
  }

  async load(): Promise<void> {
    const files = this.settings.protoFiles;
    if (files.length === 0 || this.status === 'reflecting') return;
    this.status = 'reflecting';
    this.error = '';
    try {
      this.adopt(await liveCommands.grpcLoadProtos([...files], includeFolders(files)));
    } catch (error) {
      this.failSchema(error);
    }
  }

  private failSchema(error: unknown): void {
    if (this.gone) return;
    this.status = 'error';
    this.error = errorText(error);
  }

  // A new schema replaces the old; the chosen service and method stay when
  // it still has them.
  private adopt(schema: GrpcSchema): void {
    if (this.gone) {
      void liveCommands.grpcDropSchema(schema.schemaId).catch(() => {});
      return;
    }
    if (this.schema) void liveCommands.grpcDropSchema(this.schema.schemaId).catch(() => {});
    this.schema = schema;
    this.status = 'ready';
    const s = this.settings;
    const service = schema.services.find((x) => x.name === s.service) ?? schema.services[0];
    if (!service) return;
    if (service.name !== s.service) s.service = service.name;
    if (!service.methods.some((m) => m.name === s.method)) this.chooseMethod(service.methods[0]?.name ?? '');
  }

  chooseService(name: string): void {
    const s = this.settings;
    s.service = name;
    const service = this.schema?.services.find((x) => x.name === name);
    this.chooseMethod(service?.methods[0]?.name ?? '');
  }

  chooseMethod(name: string): void {
    const s = this.settings;
    s.method = name;
    const method = this.method();
    if (method) s.message = method.requestTemplate?.trim() || '{}';
  }

  async invoke(): Promise<void> {
    const schema = this.schema;
    const method = this.method();
    if (!schema || !method || this.calling) return;
    const s = this.settings;
    const id = this.call.take('grpc:event', (e: GrpcEvent) => this.onEvent(id, e));
    this.status = 'calling';
    this.streaming = false;
    this.log.clear();
    let target: string;
    let message: string;
    let tls: unknown;
    let metadata: KeyValue[];
    try {
      const resolved = await resolveFor(this.tab, SENTENCES.connection);
      const r = await resolvedPairs([s.target, s.message], enabledPairs(s.metadata), resolved.texts);
      [target, message] = r.texts;
      target = target.trim();
      metadata = r.pairs;
      tls = await resolved.tls(target, s.tls);
    } catch (error) {
      if (this.call.is(id)) this.endCall('error', `Resolve failed: ${errorText(error)}`);
      return;
    }
    if (!this.call.is(id)) return;
    try {
      await liveCommands.grpcInvoke({
        id, schemaId: schema.schemaId, target, tls, service: s.service, method: method.name, metadata,
        messages: method.clientStreaming ? [] : [message],
      });
      if (!this.call.is(id)) {
        void liveCommands.grpcCancel(id).catch(() => {});
        return;
      }
      if (method.clientStreaming && this.calling) {
        this.streaming = true;
        this.log.add('sys', 'Stream open — Send messages, then End.');
      }
    } catch (error) {
      if (this.call.is(id)) this.endCall('error', `Invoke failed: ${errorText(error)}`);
    }
  }

  async send(): Promise<void> {
    const id = this.call.id;
    if (!id || !this.streaming) return;
    let message: string;
    try {
      const resolved = await resolveFor(this.tab, SENTENCES.connection);
      [message] = await resolved.texts([this.settings.message]);
    } catch (error) {
      this.log.add('sys', `Resolve failed: ${errorText(error)}`);
      return;
    }
    this.log.add('out', message);
    try {
      await liveCommands.grpcSend(id, message);
    } catch (error) {
      this.log.add('sys', `Send failed: ${errorText(error)}`);
    }
  }

  end(): void {
    const id = this.call.id;
    if (!id || !this.streaming) return;
    this.streaming = false;
    void liveCommands.grpcEnd(id).catch(() => {});
    this.log.add('sys', 'Half-closed request stream.');
  }

  cancel(): void {
    if (this.call.id && this.calling) void liveCommands.grpcCancel(this.call.id).catch(() => {});
  }

  private endCall(status: GrpcStatus, text: string): void {
    this.status = status;
    this.streaming = false;
    this.log.add('sys', text);
    this.call.release();
  }

  private onEvent(id: string, e: GrpcEvent): void {
    if (!this.call.is(id)) return;
    switch (e.kind) {
      case 'message':
        this.log.add('in', e.data ?? '');
        return;
      case 'end':
        this.endCall('done', `Completed (status ${e.statusCode ?? 0})`);
        return;
      case 'error':
        this.endCall('error', grpcErrorText(e.data, e.statusCode));
        return;
    }
  }

  // Back to the start: the running call cancelled, the schema dropped.
  disconnect(): void {
    const id = this.call.id;
    this.call.release();
    if (id) void liveCommands.grpcCancel(id).catch(() => {});
    if (this.schema) void liveCommands.grpcDropSchema(this.schema.schemaId).catch(() => {});
    this.schema = null;
    this.error = '';
    this.streaming = false;
    this.status = 'idle';
    this.log.clear();
  }

  teardown(): void {
    this.gone = true;
    const id = this.call.id;
    this.call.release();
    if (id) void liveCommands.grpcCancel(id).catch(() => {});
    if (this.schema) void liveCommands.grpcDropSchema(this.schema.schemaId).catch(() => {});
  }
}

export type McpStatus = 'idle' | 'connecting' | 'connected' | 'calling' | 'error';

export const MCP_NOT_ENABLED = 'MCP command not enabled';

export const MCP_TRUST_MESSAGE =
  "This request starts a local MCP server by running a command on your machine. It hasn't been enabled. A shared or " +
  'imported workspace can ship a command that runs arbitrary code — review it and only enable it if you trust it: ';

export class McpView {
  status = $state<McpStatus>('idle');
  schema = $state.raw<McpSchema | null>(null);
  // A failed connection, shown in place of the tools.
  error = $state('');
  readonly log = new LiveLog();
  private sessionId: string | null = null;
  private readonly call = new Owned();
  private attempt = 0;
  private gone = false;

  constructor(private readonly tab: RequestTab) {}

  get settings(): McpDraft {
    return this.tab.editor.mcp as McpDraft;
  }

  get stdio(): boolean {
    return this.settings.transport === 'stdio';
  }

  get busy(): boolean {
    return this.status === 'connecting' || this.status === 'calling' || this.schema !== null;
  }

  tool() {
    return this.schema?.tools.find((t) => t.name === this.settings.tool) ?? null;
  }

  chooseTool(name: string): void {
    this.settings.tool = name;
    this.settings.arguments = argumentsTemplate(this.tool()?.inputSchema);
  }

  private async transport(): Promise<McpTransport> {
    const s = this.settings;
    const draft = this.tab.editor;
    const resolved = await resolveFor(this.tab, SENTENCES.connection);
    if (s.transport === 'stdio') {
      const env = enabledPairs(s.env);
      const r = await resolvedPairs([s.command.trim(), ...s.args], env, resolved.texts);
      return { transport: 'stdio', command: r.texts[0].trim(), args: r.texts.slice(1), env: r.pairs };
    }
    const r = await resolvedPairs([draft.url], enabledPairs(draft.headers), resolved.texts);
    const url = r.texts[0].trim();
    return { transport: 'http', url, headers: r.pairs, tls: await resolved.tls(url, draft.tls) };
  }

  // Asks before a command that has not been enabled runs; false when the
  // user declines. A question that cannot be asked leaves the decision to
  // the core's own check.
  private async trusted(transport: McpTransport): Promise<boolean> {
    let content: string | null;
    try {
      content = await liveCommands.untrustedMcpCommand(transport);
    } catch {
      return true;
    }
    if (!content) return true;
    const line = transport.transport === 'stdio' ? [transport.command, ...transport.args].join(' ') : '';
    const ok = await dialogs.confirm({ title: 'Run this MCP command?', message: MCP_TRUST_MESSAGE + line, bold: [line], confirm: 'Enable & run', danger: true });
    if (!ok) return false;
    await liveCommands.trustMcpCommand(content).catch(() => {});
    return true;
  }

  private failConnect(text: string): void {
    this.status = 'error';
    this.error = text;
  }

  async connect(): Promise<void> {
    if (this.schema || this.sessionId) await this.disconnect();
    const attempt = ++this.attempt;
    const current = () => attempt === this.attempt && !this.gone;
    this.status = 'connecting';
    this.error = '';
    let transport: McpTransport;
    try {
      transport = await this.transport();
    } catch (error) {
      if (current()) this.failConnect(errorText(error));
      return;
    }
    if (!current()) return;
    if (!(await this.trusted(transport))) {
      if (current()) this.failConnect(MCP_NOT_ENABLED);
      return;
    }
    if (!current()) return;
    const sessionId = newId();
    this.sessionId = sessionId;
    try {
      const schema = await liveCommands.mcpConnect(sessionId, transport);
      if (!current() || this.sessionId !== sessionId) {
        void liveCommands.mcpDisconnect(sessionId).catch(() => {});
        return;
      }
      this.schema = schema;
      this.status = 'connected';
      this.log.add('sys', connectedText(schema));
      const s = this.settings;
      if (!schema.tools.some((t) => t.name === s.tool)) s.tool = schema.tools[0]?.name ?? '';
      if (s.arguments.trim() === '' && this.tool()) s.arguments = argumentsTemplate(this.tool()?.inputSchema);
    } catch (error) {
      if (this.sessionId === sessionId) this.sessionId = null;
      if (current()) this.failConnect(errorText(error));
    }
  }

  async callTool(): Promise<void> {
    const sessionId = this.sessionId;
    const tool = this.settings.tool;
    if (!sessionId || !this.schema || !tool || this.status === 'calling') return;
    const id = this.call.take('mcp:event', (e: McpEvent) => this.onEvent(id, e));
    this.status = 'calling';
    let args: string;
    try {
      const resolved = await resolveFor(this.tab, SENTENCES.connection);
      [args] = await resolved.texts([this.settings.arguments]);
    } catch (error) {
      if (this.call.is(id)) this.endCall('error', `Resolve failed: ${errorText(error)}`);
      return;
    }
    if (!this.call.is(id)) return;
    this.log.add('out', `${tool} ${args.trim() || '{}'}`);
    try {
      await liveCommands.mcpCallTool(id, sessionId, tool, args);
      if (!this.call.is(id)) void liveCommands.mcpCancel(id).catch(() => {});
    } catch (error) {
      if (this.call.is(id)) this.endCall('error', `Call failed: ${errorText(error)}`);
    }
  }

  cancel(): void {
    if (this.call.id) void liveCommands.mcpCancel(this.call.id).catch(() => {});
  }

  private endCall(status: McpStatus, text: string): void {
    this.status = status;
    this.log.add('sys', text);
    this.call.release();
  }

  private onEvent(id: string, e: McpEvent): void {
    if (!this.call.is(id)) return;
    switch (e.kind) {
      case 'message':
        this.log.add('in', toolResultText(e.data));
        return;
      case 'log':
        this.log.add('in', logLineText(e.data));
        return;
      case 'progress':
        this.log.add('in', progressText(e.data));
        return;
      case 'end':
        this.endCall('connected', 'Completed');
        return;
      case 'error':
        this.endCall('error', `Error: ${e.error ?? ''}`);
        return;
    }
  }

  async disconnect(): Promise<void> {
    this.attempt++;
    const callId = this.call.id;
    this.call.release();
    if (callId) void liveCommands.mcpCancel(callId).catch(() => {});
    const sessionId = this.sessionId;
    this.sessionId = null;
    this.schema = null;
    this.error = '';
    this.status = 'idle';
    this.log.clear();
    if (sessionId) await liveCommands.mcpDisconnect(sessionId).catch(() => {});
  }

  teardown(): void {
    this.gone = true;
    const callId = this.call.id;
    this.call.release();
    if (callId) void liveCommands.mcpCancel(callId).catch(() => {});
    if (this.sessionId) void liveCommands.mcpDisconnect(this.sessionId).catch(() => {});
    this.sessionId = null;
  }
}

export class LiveViews {
  readonly ws: WsView;
  readonly sse: SseView;
  readonly grpc: GrpcView;
  readonly mcp: McpView;

  constructor(tab: RequestTab) {
    this.ws = new WsView(tab);
    this.sse = new SseView(tab);
    this.grpc = new GrpcView(tab);
    this.mcp = new McpView(tab);
  }

  teardown(): void {
    this.ws.teardown();
    this.sse.teardown();
    this.grpc.teardown();
    this.mcp.teardown();
  }
}

// The views of the tabs on screen, by tab id.
const views = new Map<string, LiveViews>();

export function liveViews(tab: RequestTab): LiveViews {
  let found = views.get(tab.id);
  if (!found) views.set(tab.id, (found = new LiveViews(tab)));
  return found;
}

export function tearDownLive(tabId: string): void {
  const found = views.get(tabId);
  views.delete(tabId);
  found?.teardown();
}
