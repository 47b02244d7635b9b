// The workspace as `open_workspace` answers it, and the tree's pure logic:
// which rows show for a set of open folders and a filter.

export interface RequestNode {
  type: 'request';
  id: string;
  name: string;
  protocol: string;
  method: string;
  path: string;
  hasExamples: boolean;
}

export interface FolderNode {
  type: 'folder';
  name: string;
  path: string;
  nodes: TreeNode[];
}

export type TreeNode = RequestNode | FolderNode;

export interface Environment {
  id: string;
  name: string;
  color?: string | null;
  variables?: unknown[];
}

export interface Workspace {
  root: string;
  name: string;
  nodes: TreeNode[];
  environments: Environment[];
  environmentPaths: string[];
  globals: unknown[];
  rootSettings?: unknown;
}

export interface TreeRow {
  node: TreeNode;
  depth: number;
  open: boolean;
}

// A request's short label in the tree and on its tab: the protocol for the
// live ones, the method for HTTP.
export function badge(node: { protocol?: string; method?: string }): string {
  if (node.protocol && node.protocol !== 'http') return protocolLabel(node.protocol);
  const method = (node.method || 'GET').toUpperCase();
  if (method === 'DELETE') return 'DEL';
  if (method === 'OPTIONS') return 'OPT';
  return method;
}

export function protocolLabel(protocol: string): string {
  switch (protocol) {
    case 'ws':
    case 'websocket':
      return 'WS';
    case 'sse':
      return 'SSE';
    case 'grpc':
      return 'GRPC';
    case 'mcp':
      return 'MCP';
    default:
      return protocol.toUpperCase();
  }
}

function requestMatches(node: RequestNode, query: string): boolean {
  const head = node.protocol && node.protocol !== 'http' ? node.protocol : node.method;
  return `${head} ${node.name}`.toLowerCase().includes(query);
}

// The tree as the filter leaves it: a folder whose name matches keeps all
// its content, one with matching descendants keeps only those.
export function filterTree(nodes: TreeNode[], rawQuery: string): TreeNode[] {
  const query = rawQuery.trim().toLowerCase();
  if (query === '') return nodes;
  const kept: TreeNode[] = [];
  for (const node of nodes) {
    if (node.type === 'request') {
      if (requestMatches(node, query)) kept.push(node);
    } else if (node.name.toLowerCase().includes(query)) {
      kept.push(node);
    } else {
      const inner = filterTree(node.nodes, query);
      if (inner.length > 0) kept.push({ ...node, nodes: inner });
    }
  }
  return kept;
}

// The rows on show, depth first; a folder's content shows when it is open
// (every folder is open while a filter is typed).
export function visibleRows(nodes: TreeNode[], open: ReadonlySet<string>, allOpen: boolean): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (list: TreeNode[], depth: number) => {
    for (const node of list) {
      const isOpen = node.type === 'folder' && (allOpen || open.has(node.path));
      rows.push({ node, depth, open: isOpen });
      if (node.type === 'folder' && isOpen) walk(node.nodes, depth + 1);
    }
  };
  walk(nodes, 0);
  return rows;
}

export interface Located {
  node: TreeNode;
  ancestors: FolderNode[];
}

export function findNode(nodes: TreeNode[], path: string, ancestors: FolderNode[] = []): Located | null {
  for (const node of nodes) {
    if (node.path === path) return { node, ancestors };
    if (node.type === 'folder') {
      const found = findNode(node.nodes, path, [...ancestors, node]);
      if (found) return found;
    }
  }
  return null;
}

export function allFolders(nodes: TreeNode[], parents: string[] = []): { folder: FolderNode; names: string[] }[] {
  const out: { folder: FolderNode; names: string[] }[] = [];
  for (const node of nodes) {
    if (node.type !== 'folder') continue;
    const names = [...parents, node.name];
    out.push({ folder: node, names });
    out.push(...allFolders(node.nodes, names));
  }
  return out;
}

export function allRequests(nodes: TreeNode[], parents: string[] = []): { request: RequestNode; names: string[] }[] {
  const out: { request: RequestNode; names: string[] }[] = [];
  for (const node of nodes) {
    if (node.type === 'request') out.push({ request: node, names: parents });
    else out.push(...allRequests(node.nodes, [...parents, node.name]));
  }
  return out;
}

export function parentFolder(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const at = trimmed.lastIndexOf('/');
  return at <= 0 ? '/' : trimmed.slice(0, at);
}

export function sameRoot(a: string, b: string): boolean {
  const strip = (p: string) => (p.length > 1 ? p.replace(/\/+$/, '') : p);
  return strip(a) === strip(b);
}

export function lastComponent(path: string): string {
  const parts = path.replace(/\/+$/, '').split('/');
  return parts[parts.length - 1] || '';
}
