// What the URL bar shows for each protocol: the field it edits, its
// placeholder, and the main button's action.

import type { EditorState } from '../editor/model';
import type { GrpcDraft, McpDraft } from './config';
import type { LiveViews } from './sessions.svelte';

export const PLACEHOLDERS = {
  http: 'https://api.example.com/v1/resource — use {{baseUrl}} for variables',
  ws: 'wss://api.example.com/socket — use {{baseUrl}} for variables',
  sse: 'https://api.example.com/events — use {{baseUrl}} for variables',
  grpc: 'host:port (or http(s)://host:port) — use {{baseUrl}} for variables',
  mcpStdio: 'command to spawn the MCP server, e.g. npx — arguments in the Transport tab',
  mcpHttp: 'https://api.example.com/mcp — use {{baseUrl}} for variables',
} as const;

// The field the bar edits: the URL, a gRPC target or an MCP command.
export type BarField = 'url' | 'target' | 'command';

export function barField(draft: EditorState): { kind: BarField; value: string; placeholder: string } {
  switch (draft.protocol) {
    case 'grpc':
      return { kind: 'target', value: (draft.grpc as GrpcDraft).target, placeholder: PLACEHOLDERS.grpc };
    case 'mcp': {
      const mcp = draft.mcp as McpDraft;
      if (mcp.transport === 'stdio') return { kind: 'command', value: mcp.command, placeholder: PLACEHOLDERS.mcpStdio };
      return { kind: 'url', value: draft.url, placeholder: PLACEHOLDERS.mcpHttp };
    }
    case 'ws':
      return { kind: 'url', value: draft.url, placeholder: PLACEHOLDERS.ws };
    case 'sse':
      return { kind: 'url', value: draft.url, placeholder: PLACEHOLDERS.sse };
    default:
      return { kind: 'url', value: draft.url, placeholder: PLACEHOLDERS.http };
  }
}

// The bar's main button: connect or disconnect, reflect or load.
export function mainAction(views: LiveViews, protocol: string): void {
  switch (protocol) {
    case 'ws':
      if (views.ws.busy) views.ws.disconnect();
      else void views.ws.connect();
      return;
    case 'sse':
      if (views.sse.busy) views.sse.disconnect();
      else void views.sse.connect();
      return;
    case 'grpc': {
      const g = views.grpc;
      if (g.schema || g.calling) g.disconnect();
      else if (g.settings.source === 'proto') void g.load();
      else void g.reflect();
      return;
    }
    case 'mcp':
      if (views.mcp.busy) void views.mcp.disconnect();
      else void views.mcp.connect();
      return;
  }
}

// The send shortcut: like the main button, except that a loaded gRPC schema
// invokes (or sends the next message of a client stream) and a connected
// MCP session calls the chosen tool.
export function shortcutAction(views: LiveViews, protocol: string): void {
  if (protocol === 'grpc' && views.grpc.schema) {
    if (views.grpc.streaming) void views.grpc.send();
    else if (!views.grpc.calling) void views.grpc.invoke();
    return;
  }
  if (protocol === 'mcp' && views.mcp.schema) {
    if (views.mcp.status !== 'calling') void views.mcp.callTool();
    return;
  }
  mainAction(views, protocol);
}
