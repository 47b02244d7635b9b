// The figures of the workspace summary.
import type { TreeNode, Workspace } from './workspace';

export const PROTOCOL_ORDER: [string, string][] = [
  ['http', 'HTTP'],
  ['ws', 'WebSocket'],
  ['sse', 'SSE'],
  ['grpc', 'gRPC'],
  ['mcp', 'MCP'],
];

export interface FolderRow {
  name: string;
  path: string | null;
  subfolders: number | null;
  requests: number;
}

export interface Summary {
  requests: number;
  folders: number;
  environments: number;
  globals: number;
  withExamples: number;
  protocols: [string, number][];
  methods: [string, number][];
  folderRows: FolderRow[];
}

function count(nodes: TreeNode[]): { requests: number; folders: number } {
  let requests = 0;
  let folders = 0;
  for (const n of nodes) {
    if (n.type === 'request') ++requests;
    else {
      ++folders;
      const inner = count(n.nodes);
      requests += inner.requests;
      folders += inner.folders;
    }
  }
  return { requests, folders };
}

export function summarise(ws: Workspace): Summary {
  const protocols = new Map<string, number>();
  const methods = new Map<string, number>();
  let withExamples = 0;
  const walk = (nodes: TreeNode[]) => {
    for (const n of nodes) {
      if (n.type === 'folder') walk(n.nodes);
      else {
        const p = n.protocol === 'websocket' ? 'ws' : n.protocol || 'http';
        protocols.set(p, (protocols.get(p) ?? 0) + 1);
        if (p === 'http') methods.set(n.method.toUpperCase(), (methods.get(n.method.toUpperCase()) ?? 0) + 1);
        if (n.hasExamples) ++withExamples;
      }
    }
  };
  walk(ws.nodes);
  const totals = count(ws.nodes);
  const folderRows: FolderRow[] = ws.nodes
    .filter((n) => n.type === 'folder')
    .map((n) => {
      const inner = count(n.type === 'folder' ? n.nodes : []);
      return { name: n.name, path: n.path, subfolders: inner.folders, requests: inner.requests };
    });
  const rootRequests = ws.nodes.filter((n) => n.type === 'request').length;
  if (rootRequests > 0) folderRows.push({ name: 'Workspace root', path: null, subfolders: null, requests: rootRequests });
  return {
    requests: totals.requests,
    folders: totals.folders,
    environments: ws.environments.length,
    globals: Array.isArray(ws.globals) ? ws.globals.length : 0,
    withExamples,
    protocols: PROTOCOL_ORDER.filter(([k]) => protocols.has(k)).map(([k, label]) => [label, protocols.get(k)!]),
    methods: [...methods.entries()].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1)),
    folderRows,
  };
}
