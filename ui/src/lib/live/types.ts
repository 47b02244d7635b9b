// What the live-session commands answer and their events carry.

export interface KeyValue {
  key: string;
  value: string;
  enabled: boolean;
}

export interface GrpcMethod {
  name: string;
  clientStreaming: boolean;
  serverStreaming: boolean;
  requestTemplate?: string;
}

export interface GrpcService {
  name: string;
  methods: GrpcMethod[];
}

export interface GrpcSchema {
  schemaId: string;
  services: GrpcService[];
}

export interface McpTool {
  name: string;
  description?: string | null;
  inputSchema?: unknown;
}

export interface McpResource {
  uri: string;
  name: string;
  description?: string | null;
  mimeType?: string | null;
}

export interface McpPrompt {
  name: string;
  description?: string | null;
}

export interface McpSchema {
  sessionId: string;
  serverName?: string | null;
  serverVersion?: string | null;
  tools: McpTool[];
  resources: McpResource[];
  prompts: McpPrompt[];
}

export type McpTransport =
  | { transport: 'stdio'; command: string; args: string[]; env: KeyValue[] }
  | { transport: 'http'; url: string; headers: KeyValue[]; tls: unknown };

// "skipped": the window dropped `count` messages before the next one, which
// a log that had kept up would have pushed out unread.
export interface WsEvent {
  id: string;
  kind: 'open' | 'message' | 'close' | 'error' | 'skipped';
  data?: string;
  binary?: boolean;
  count?: number;
}

export interface SseEvent {
  id: string;
  kind: 'open' | 'message' | 'close' | 'error' | 'skipped';
  event?: string;
  lastEventId?: string;
  data?: string;
  count?: number;
}

export interface GrpcEvent {
  id: string;
  kind: 'message' | 'end' | 'error';
  data?: string;
  statusCode?: number;
}

export interface McpEvent {
  id: string;
  kind: 'message' | 'log' | 'progress' | 'end' | 'error';
  data?: unknown;
  error?: string;
}
