// The request being edited, in editing form, and the two ways back to the
// stored record: the save form written to the file and the comparison form
// that decides whether a tab has unsaved changes.

import { blankRow, isBlank, loadQuery, urlWithoutQuery, type Row } from './url';
import { outputDraft, outputForSave, type AgentOutputDraft } from '../agents/output';
import { grpcDraft, mcpDraft } from '../live/config';

export type Protocol = 'http' | 'ws' | 'sse' | 'grpc' | 'mcp';
export type BodyKind = 'none' | 'raw' | 'formUrlencoded' | 'multipart' | 'file' | 'graphql';
export type EditorTab = 'params' | 'headers' | 'body' | 'auth' | 'cert' | 'pre' | 'post' | 'settings' | 'transport';

export const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'] as const;
export const PROTOCOLS: { id: Protocol; label: string }[] = [
  { id: 'http', label: 'HTTP' },
  { id: 'ws', label: 'WS' },
  { id: 'sse', label: 'SSE' },
  { id: 'grpc', label: 'gRPC' },
  { id: 'mcp', label: 'MCP' },
];

export interface MultipartRow {
  kind: 'text' | 'file';
  key: string;
  value: string;
  path: string;
  contentType: string;
}

export interface Tls {
  caCertPath: string;
  clientCertPath: string;
  clientKeyPath: string;
  clientKeyPem: string;
  clientKeyPemRef?: string;
  clientCertPassword: string;
  clientCertPasswordRef?: string;
  insecureSkipVerify: boolean;
}

export type Auth = { type: string; [key: string]: unknown };

export interface Bodies {
  raw: { content: string; contentType: string };
  form: Row[];
  multipart: MultipartRow[];
  file: { path: string; contentType: string };
  graphql: { query: string; variables: string };
}

export interface EditorState {
  id: string;
  name: string;
  protocol: Protocol | string;
  method: string;
  url: string; // with its query, as shown
  headers: Row[];
  query: Row[];
  bodyKind: BodyKind;
  bodies: Bodies;
  auth: Auth;
  tls: Tls;
  preScript: string;
  postScript: string;
  followRedirects: boolean | null;
  maxRedirects: number | null;
  timeoutMs: number | null;
  agentOutput: AgentOutputDraft;
  // Carried through unchanged: their editors live elsewhere.
  variables: unknown[];
  grpc: unknown;
  mcp: unknown;
  tab: EditorTab;
}

export type StoredRequest = Record<string, unknown> & { id: string; name: string; method: string };

export function emptyTls(): Tls {
  return { caCertPath: '', clientCertPath: '', clientKeyPath: '', clientKeyPem: '', clientCertPassword: '', insecureSkipVerify: false };
}

export function blankMultipart(kind: 'text' | 'file' = 'text', key = ''): MultipartRow {
  return { kind, key, value: '', path: '', contentType: '' };
}

export function emptyBodies(): Bodies {
  return {
    raw: { content: '', contentType: 'application/json' },
    form: [blankRow()],
    multipart: [blankMultipart()],
    file: { path: '', contentType: '' },
    graphql: { query: '', variables: '' },
  };
}

// Each auth type's blank form.
export function blankAuth(type: string): Auth {
  switch (type) {
    case 'bearer':
      return { type, token: '' };
    case 'basic':
    case 'digest':
      return { type, username: '', password: '' };
    case 'sigv4':
      return { type, accessKey: '', secretKey: '', sessionToken: '', region: 'us-east-1', service: '' };
    case 'apiKey':
      return { type, key: '', value: '', location: 'header' };
    case 'oauth2':
      return { type, grant: 'clientCredentials', authUrl: '', tokenUrl: '', clientId: '', clientSecret: '', scope: '', redirectPort: 8089, usePkce: true, accessToken: '' };
    default:
      return { type };
  }
}

export const TABS_BY_PROTOCOL: Record<string, EditorTab[]> = {
  http: ['params', 'headers', 'body', 'auth', 'cert', 'pre', 'post', 'settings'],
  ws: ['headers', 'cert'],
  sse: ['params', 'headers', 'auth', 'cert'],
  grpc: [],
  mcpStdio: ['transport'],
  mcpHttp: ['transport', 'headers', 'cert'],
};

export const TAB_LABELS: Record<EditorTab, string> = {
  params: 'Params',
  headers: 'Headers',
  body: 'Body',
  auth: 'Auth',
  cert: 'Cert',
  pre: 'Pre-script',
  post: 'Post-script',
  settings: 'Settings',
  transport: 'Transport',
};

export function tabsFor(state: Pick<EditorState, 'protocol' | 'mcp'>): EditorTab[] {
  if (state.protocol === 'mcp') {
    const transport = (state.mcp as { transport?: { type?: string } | string } | null)?.transport;
    const kind = typeof transport === 'string' ? transport : transport?.type;
    return kind && kind !== 'stdio' ? TABS_BY_PROTOCOL.mcpHttp : TABS_BY_PROTOCOL.mcpStdio;
  }
  return TABS_BY_PROTOCOL[state.protocol] ?? TABS_BY_PROTOCOL.http;
}

// The chosen tab when it is offered, else the protocol's first.
export function chooseTab(state: Pick<EditorState, 'protocol' | 'mcp' | 'tab'>): EditorTab {
  const offered = tabsFor(state);
  return offered.includes(state.tab) ? state.tab : (offered[0] ?? 'params');
}

function rows(value: unknown): Row[] {
  if (!Array.isArray(value)) return [];
  return value.map((r) => ({ key: String(r?.key ?? ''), value: String(r?.value ?? ''), enabled: r?.enabled !== false }));
}

function withBlank(list: Row[]): Row[] {
  return list.length && isBlank(list[list.length - 1]) ? list : [...list, blankRow()];
}

function bodiesFrom(body: Record<string, unknown> | undefined): { kind: BodyKind; bodies: Bodies } {
  const bodies = emptyBodies();
  const kind = (body?.kind as BodyKind) ?? 'none';
  switch (kind) {
    case 'raw':
      bodies.raw = { content: String(body!.content ?? ''), contentType: String(body!.contentType ?? '') };
      break;
    case 'formUrlencoded':
      bodies.form = withBlank(rows(body!.fields));
      break;
    case 'multipart':
      bodies.multipart = [
        ...((body!.fields as Record<string, unknown>[]) ?? []).map((f) => ({
          kind: f.kind === 'file' ? ('file' as const) : ('text' as const),
          key: String(f.key ?? ''),
          value: String(f.value ?? ''),
          path: String(f.path ?? ''),
          contentType: String(f.contentType ?? ''),
        })),
        blankMultipart(),
      ];
      break;
    case 'file':
      bodies.file = { path: String(body!.path ?? ''), contentType: String(body!.contentType ?? '') };
      break;
    case 'graphql':
      bodies.graphql = { query: String(body!.query ?? ''), variables: String(body!.variables ?? '') };
      break;
    case 'none':
      break;
    default:
      return { kind: 'none', bodies };
  }
  return { kind, bodies };
}

// The tab a loaded request opens on.
export function initialTab(protocol: string, method: string): EditorTab {
  if (protocol === 'ws') return 'headers';
  if (protocol === 'mcp') return 'transport';
  return ['POST', 'PUT', 'PATCH'].includes(method.toUpperCase()) ? 'body' : 'params';
}

export function fromStored(stored: StoredRequest, tab?: EditorTab): EditorState {
  const protocol = (stored.protocol as string) || 'http';
  const { url, rows: query } = loadQuery(String(stored.url ?? ''), rows(stored.query));
  const { kind, bodies } = bodiesFrom(stored.body as Record<string, unknown> | undefined);
  const headers = rows(stored.headers);
  const auth = (stored.auth as Auth | undefined) ?? { type: 'inherit' };
  const opt = <T>(v: unknown) => (v === undefined || v === null ? null : (v as T));
  const state: EditorState = {
    id: stored.id,
    name: stored.name || 'Untitled',
    protocol,
    method: stored.method || 'GET',
    url,
    headers: withBlank(headers),
    query,
    bodyKind: kind,
    bodies,
    auth: { ...auth },
    tls: { ...emptyTls(), ...((stored.tls as Partial<Tls>) ?? {}) },
    preScript: String(stored.preScript ?? ''),
    postScript: String(stored.postScript ?? ''),
    followRedirects: opt<boolean>(stored.followRedirects),
    maxRedirects: opt<number>(stored.maxRedirects),
    timeoutMs: opt<number>(stored.timeoutMs),
    variables: Array.isArray(stored.variables) ? stored.variables : [],
    agentOutput: outputDraft(stored.agentOutput),
    // A live request's settings start from their defaults, with the blank
    // row its tables always end with.
    grpc: protocol === 'grpc' ? grpcDraft(stored.grpc) : (stored.grpc ?? null),
    mcp: protocol === 'mcp' ? mcpDraft(stored.mcp) : (stored.mcp ?? null),
    tab: tab ?? initialTab(protocol, stored.method || 'GET'),
  };
  state.tab = chooseTab(state);
  return state;
}

export function newState(protocol = 'http'): EditorState {
  return fromStored({ id: '', name: 'Untitled', protocol, method: 'GET', url: '', auth: { type: 'inherit' } });
}

function keptRows(list: Row[]): Row[] {
  return list.filter((r) => !isBlank(r)).map((r) => ({ key: r.key, value: r.value, enabled: r.enabled }));
}

function bodyOf(state: EditorState): Record<string, unknown> {
  const b = state.bodies;
  switch (state.bodyKind) {
    case 'raw':
      return { kind: 'raw', content: b.raw.content, contentType: b.raw.contentType };
    case 'formUrlencoded':
      return { kind: 'formUrlencoded', fields: b.form.filter((r) => r.key !== '').map((r) => ({ ...r })) };
    case 'multipart':
      return {
        kind: 'multipart',
        fields: b.multipart
          .filter((r) => r.key !== '')
          .map((r) => (r.kind === 'file' ? { kind: 'file', key: r.key, path: r.path, contentType: r.contentType } : { kind: 'text', key: r.key, value: r.value })),
      };
    case 'file':
      return { kind: 'file', path: b.file.path, contentType: b.file.contentType };
    case 'graphql':
      return { kind: 'graphql', query: b.graphql.query, variables: b.graphql.variables };
    case 'none':
      return { kind: 'none' };
  }
}

function dropBlankRows(value: unknown, listKey: string): unknown {
  if (!value || typeof value !== 'object') return value;
  const copy = { ...(value as Record<string, unknown>) };
  const list = copy[listKey];
  if (Array.isArray(list)) copy[listKey] = list.filter((r) => !isBlank(r as Row));
  return copy;
}

// The record `save_request` receives.
export function saveForm(state: EditorState): StoredRequest {
  const form: StoredRequest = {
    id: state.id,
    name: state.name,
    protocol: state.protocol,
    method: state.method,
    url: urlWithoutQuery(state.url),
    headers: keptRows(state.headers),
    query: keptRows(state.query),
    body: bodyOf(state),
    variables: state.variables,
    auth: state.auth,
    tls: state.tls,
    preScript: state.preScript,
    postScript: state.postScript,
  };
  if (state.followRedirects !== null) form.followRedirects = state.followRedirects;
  if (state.maxRedirects !== null) form.maxRedirects = state.maxRedirects;
  if (state.timeoutMs !== null) form.timeoutMs = state.timeoutMs;
  if (state.grpc) form.grpc = dropBlankRows(state.grpc, 'metadata');
  if (state.mcp) form.mcp = dropBlankRows(state.mcp, 'env');
  const agentOutput = outputForSave(state.agentOutput);
  if (agentOutput) form.agentOutput = agentOutput;
  return form;
}

// What decides "unsaved changes": the save form with the OAuth access token
// blanked, since fetching a token is not an edit; the name changes only
// through saving or renaming. The raw body text is compared on its own, so
// that a keystroke in a large body does not serialise the whole of it.
export interface Comparison {
  form: string;
  raw: string;
}

export function comparisonForm(state: EditorState): Comparison {
  const { id: _id, name: _name, ...form } = saveForm(state);
  if (state.auth.type === 'oauth2') form.auth = { ...state.auth, accessToken: '' };
  const raw = state.bodyKind === 'raw' ? state.bodies.raw.content : '';
  if (state.bodyKind === 'raw') form.body = { ...(form.body as object), content: '' };
  return { form: JSON.stringify(form), raw };
}

export function sameComparison(a: Comparison, b: Comparison | undefined): boolean {
  return b !== undefined && a.form === b.form && a.raw === b.raw;
}
