// The texts the live views write: MCP results, log and progress lines, the
// arguments template of a tool, and the gRPC method's kind.

import type { GrpcMethod, McpSchema } from './types';

const pretty = (value: unknown) => JSON.stringify(value, null, 2) ?? String(value);

const isObject = (value: unknown): value is Record<string, unknown> =>
  !!value && typeof value === 'object' && !Array.isArray(value);

// A tool's result as one log text: each content item's text, or the item
// itself, then the structured content; the whole result when neither.
export function toolResultText(result: unknown): string {
  const r = isObject(result) ? result : {};
  const parts: string[] = [];
  for (const item of Array.isArray(r.content) ? r.content : [])
    parts.push(isObject(item) && item.type === 'text' && typeof item.text === 'string' ? item.text : pretty(item));
  if (r.structuredContent !== undefined && r.structuredContent !== null) parts.push(pretty(r.structuredContent));
  const text = parts.length ? parts.join('\n') : pretty(result);
  return r.isError === true ? `⚠ tool error\n${text}` : text;
}

export function logLineText(data: unknown): string {
  const d = isObject(data) ? data : {};
  const body = typeof d.data === 'string' ? d.data : pretty(d.data ?? null);
  return `log [${d.level ?? ''}]: ${body}`;
}

export function progressText(data: unknown): string {
  const d = isObject(data) ? data : {};
  const total = typeof d.total === 'number' ? `/${d.total}` : '';
  const message = typeof d.message === 'string' && d.message !== '' ? ` — ${d.message}` : '';
  return `progress ${d.progress ?? ''}${total}${message}`;
}

// The arguments a tool's input schema asks for, each with its default or
// the empty value of its type.
export function argumentsTemplate(inputSchema: unknown): string {
  const properties = isObject(inputSchema) && isObject(inputSchema.properties) ? inputSchema.properties : {};
  const names = Object.keys(properties);
  if (names.length === 0) return '{}';
  const out: Record<string, unknown> = {};
  for (const name of names) {
    const p = isObject(properties[name]) ? (properties[name] as Record<string, unknown>) : {};
    if (p.default !== undefined) {
      out[name] = p.default;
      continue;
    }
    switch (Array.isArray(p.type) ? p.type[0] : p.type) {
      case 'string':
        out[name] = '';
        break;
      case 'number':
      case 'integer':
        out[name] = 0;
        break;
      case 'boolean':
        out[name] = false;
        break;
      case 'array':
        out[name] = [];
        break;
      case 'object':
        out[name] = {};
        break;
      default:
        out[name] = null;
    }
  }
  return pretty(out);
}

export function connectedText(schema: Pick<McpSchema, 'serverName' | 'serverVersion' | 'tools'>): string {
  const name = schema.serverName || 'server';
  const version = schema.serverVersion ? ` ${schema.serverVersion}` : '';
  const n = schema.tools.length;
  return `Connected to ${name}${version} — ${n} ${n === 1 ? 'tool' : 'tools'}.`;
}

export function methodKind(method: Pick<GrpcMethod, 'clientStreaming' | 'serverStreaming'>): string {
  return `${method.clientStreaming ? 'stream' : 'unary'} → ${method.serverStreaming ? 'stream' : 'unary'}`;
}

export function grpcErrorText(data: string | undefined, statusCode: number | undefined): string {
  return statusCode === undefined || statusCode === null ? `Error: ${data ?? ''}` : `Error [${statusCode}]: ${data ?? ''}`;
}

// The folders searched for a set of .proto files' imports: each file's own
// folder, once.
export function includeFolders(files: readonly string[]): string[] {
  const folders = files.map((f) => {
    const at = f.lastIndexOf('/');
    return at > 0 ? f.slice(0, at) : at === 0 ? '/' : '.';
  });
  return [...new Set(folders)];
}
