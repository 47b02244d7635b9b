// The live-session commands, as the views call them.

import { core } from '../bridge';
import type * as T from '../coreTypes';
import type { GrpcSchema, KeyValue, McpSchema, McpTransport } from './types';

// The views hold settings in editing form; the core reads them as its
// records.
const tlsOf = (tls: unknown) => tls as T.TlsConfig;

export const liveCommands = {
  wsConnect: (id: string, url: string, headers: KeyValue[], tls: unknown) => core.wsConnect({ id, url, headers, tls: tlsOf(tls) }),
  wsSend: (id: string, message: string) => core.wsSend({ id, message }),
  wsClose: (id: string) => core.wsClose({ id }),
  sseConnect: (id: string, spec: unknown) => core.sseConnect({ id, spec: spec as T.HttpRequestSpec }),
  sseClose: (id: string) => core.sseClose({ id }),
  grpcReflect: (target: string, tls: unknown): Promise<GrpcSchema> => core.grpcReflect({ target, tls: tlsOf(tls) }),
  grpcLoadProtos: (files: string[], includes: string[]): Promise<GrpcSchema> => core.grpcLoadProtos({ files, includes }),
  grpcDropSchema: (schemaId: string) => core.grpcDropSchema({ schemaId }),
  grpcInvoke: (args: {
    id: string; schemaId: string; target: string; tls: unknown; service: string; method: string; metadata: KeyValue[]; messages: string[];
  }) => core.grpcInvoke({ ...args, tls: tlsOf(args.tls) }),
  grpcSend: (id: string, message: string) => core.grpcSend({ id, message }),
  grpcEnd: (id: string) => core.grpcEnd({ id }),
  grpcCancel: (id: string) => core.grpcCancel({ id }),
  mcpConnect: (sessionId: string, transport: McpTransport): Promise<McpSchema> =>
    core.mcpConnect({ sessionId, transport: transport as unknown as T.McpTransport }),
  mcpCallTool: (id: string, sessionId: string, tool: string, args: string) => core.mcpCallTool({ id, sessionId, tool, arguments: args }),
  mcpCancel: (id: string) => core.mcpCancel({ id }),
  mcpDisconnect: (sessionId: string) => core.mcpDisconnect({ sessionId }),
  untrustedMcpCommand: (transport: McpTransport) => core.untrustedMcpCommand({ transport: transport as unknown as T.McpTransport }),
  trustMcpCommand: (content: string) => core.trustMcpCommand({ content }),
  resolveVars: (scopes: unknown[][]) => core.resolveVars({ scopes: scopes as T.Variable[][] }),
  substituteVars: (texts: string[], vars: Record<string, string>) => core.substituteVars({ texts, vars }),
  resolveTls: (args: { root: string; path: string; target: string; tls: unknown; env: unknown; globals: unknown[]; local: unknown[] }) =>
    core.resolveTls({
      ...args, tls: tlsOf(args.tls), env: args.env as T.Environment | null, globals: args.globals as T.Variable[], local: args.local as T.Variable[],
    }),
  buildSpec: (args: { root: string; path: string; request: unknown; env: unknown; globals: unknown[]; extra: unknown[] }) =>
    core.buildSpec({
      ...args, request: args.request as T.StoredRequest, env: args.env as T.Environment | null, globals: args.globals as T.Variable[],
      extra: args.extra as T.Variable[][],
    }),
};
