// The gRPC and MCP settings of a request in editing form, with the
// defaults a new or sparse request starts from.

import { emptyTls, type Tls } from '../editor/model';
import { blankRow, isBlank, type Row } from '../editor/url';

export interface GrpcDraft {
  target: string;
  source: string; // "reflection" or "proto"; any other text is kept
  protoFiles: string[];
  service: string;
  method: string;
  message: string;
  metadata: Row[];
  tls: Tls;
}

export interface McpDraft {
  transport: string; // "stdio" or "http"; any other text is kept
  command: string;
  args: string[];
  env: Row[];
  tool: string;
  arguments: string;
}

type Loose = Record<string, unknown> | null | undefined;

function rows(value: unknown): Row[] {
  const list = Array.isArray(value)
    ? value.map((r) => ({ key: String(r?.key ?? ''), value: String(r?.value ?? ''), enabled: r?.enabled !== false }))
    : [];
  return list.length && isBlank(list[list.length - 1]) ? list : [...list, blankRow()];
}

const text = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);
const texts = (value: unknown) => (Array.isArray(value) ? value.map((v) => String(v)) : []);

export function grpcDraft(stored: unknown): GrpcDraft {
  const g = stored as Loose;
  return {
    target: text(g?.target, 'localhost:50051'),
    source: text(g?.source, 'reflection') || 'reflection',
    protoFiles: texts(g?.protoFiles),
    service: text(g?.service, ''),
    method: text(g?.method, ''),
    message: text(g?.message, '{}'),
    metadata: rows(g?.metadata),
    tls: { ...emptyTls(), ...((g?.tls as Partial<Tls>) ?? {}) },
  };
}

export function mcpDraft(stored: unknown): McpDraft {
  const m = stored as Loose;
  return {
    transport: text(m?.transport, 'stdio') || 'stdio',
    command: text(m?.command, ''),
    args: texts(m?.args),
    env: rows(m?.env),
    tool: text(m?.tool, ''),
    arguments: text(m?.arguments, '{}'),
  };
}

// Fills in the protocol's settings when the request has none yet.
export function ensureLiveSettings(state: { protocol: string; grpc: unknown; mcp: unknown }): void {
  if (state.protocol === 'grpc' && !isGrpcDraft(state.grpc)) state.grpc = grpcDraft(state.grpc);
  if (state.protocol === 'mcp' && !isMcpDraft(state.mcp)) state.mcp = mcpDraft(state.mcp);
}

function isGrpcDraft(value: unknown): value is GrpcDraft {
  const g = value as Loose;
  return !!g && typeof g.target === 'string' && Array.isArray(g.metadata) && Array.isArray(g.protoFiles) && !!g.tls;
}

function isMcpDraft(value: unknown): value is McpDraft {
  const m = value as Loose;
  return !!m && typeof m.transport === 'string' && Array.isArray(m.args) && Array.isArray(m.env);
}
