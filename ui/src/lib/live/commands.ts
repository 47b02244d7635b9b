// The live-session commands, as the views call them.

import { call } from '../bridge';
import type { GrpcSchema, KeyValue, McpSchema, McpTransport } from './types';

export const liveCommands = {
  wsConnect: (id: string, url: string, headers: KeyValue[], tls: unknown) => call<null>('ws_connect', { id, url, headers, tls }),
  wsSend: (id: string, message: string) => call<null>('ws_send', { id, message }),
  wsClose: (id: string) => call<null>('ws_close', { id }),
  sseConnect: (id: string, spec: unknown) => call<null>('sse_connect', { id, spec }),
  sseClose: (id: string) => call<null>('sse_close', { id }),
  grpcReflect: (target: string, tls: unknown) => call<GrpcSchema>('grpc_reflect', { target, tls }),
  grpcLoadProtos: (files: string[], includes: string[]) => call<GrpcSchema>('grpc_load_protos', { files, includes }),
  grpcDropSchema: (schemaId: string) => call<null>('grpc_drop_schema', { schemaId }),
  grpcInvoke: (args: {
    id: string; schemaId: string; target: string; tls: unknown; service: string; method: string; metadata: KeyValue[]; messages: string[];
  }) => call<null>('grpc_invoke', args),
  grpcSend: (id: string, message: string) => call<null>('grpc_send', { id, message }),
  grpcEnd: (id: string) => call<null>('grpc_end', { id }),
  grpcCancel: (id: string) => call<null>('grpc_cancel', { id }),
  mcpConnect: (sessionId: string, transport: McpTransport) => call<McpSchema>('mcp_connect', { sessionId, transport }),
  mcpCallTool: (id: string, sessionId: string, tool: string, args: string) =>
    call<null>('mcp_call_tool', { id, sessionId, tool, arguments: args }),
  mcpCancel: (id: string) => call<null>('mcp_cancel', { id }),
  mcpDisconnect: (sessionId: string) => call<null>('mcp_disconnect', { sessionId }),
  untrustedMcpCommand: (transport: McpTransport) => call<string | null>('untrusted_mcp_command', { transport }),
  trustMcpCommand: (content: string) => call<null>('trust_mcp_command', { content }),
  resolveVars: (scopes: unknown[][]) => call<Record<string, string>>('resolve_vars', { scopes }),
  substituteVars: (texts: string[], vars: Record<string, string>) => call<string[]>('substitute_vars', { texts, vars }),
  resolveTls: (args: { root: string; path: string; target: string; tls: unknown; env: unknown; globals: unknown[]; local: unknown[] }) =>
    call<unknown>('resolve_tls', args),
  buildSpec: (args: { root: string; path: string; request: unknown; env: unknown; globals: unknown[]; extra: unknown[] }) =>
    call<unknown>('build_spec', args),
};
