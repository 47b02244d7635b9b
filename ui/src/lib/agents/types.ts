// The records the core sends about AI agents, as the command table and the
// agent feeds write them.

export type Placement = 'auth' | 'header' | 'query' | 'path' | 'body' | 'tls' | 'host';

export interface LiveSession {
  id: number;
  client: string;
  clientVersion?: string;
  connectedAtMs: number;
  workspace?: string; // the pinned root; absent when it follows the open workspace
  canWrite: boolean;
}

export interface BrokerStatus {
  enabled: boolean;
  supported: boolean;
  listening: boolean;
  sessions: number;
  live: LiveSession[];
}

export type Outcome = 'ok' | 'error' | 'denied';

export interface AgentLogEntry {
  tsMs: number;
  transport: 'app' | 'headless';
  client: string;
  tool: string;
  path?: string;
  method?: string;
  url?: string;
  status?: number;
  outcome: Outcome;
  error?: string;
  durationMs: number;
  redactedVars?: number;
  redactedAuth?: boolean;
  redactedTls?: boolean;
  secretsSent?: string[];
  needsApproval?: boolean;
  writeDecision?: string;
  captured?: string[];
  environment?: string;
}

export interface SecretUse {
  reference: string;
  label: string;
  placement: Placement;
}

export interface Grant {
  reference: string;
  label: string;
  origin: string;
  placement: Placement;
  risky: boolean;
}

export interface PendingApproval {
  hash: string;
  root: string;
  path: string;
  name: string;
  environment?: string | null;
  method: string;
  url: string;
  target: string;
  uses: SecretUse[];
  grants: Grant[];
  captures: string[];
  blocked?: string;
  firstSeenMs: number;
  lastSeenMs: number;
  attempts: number;
}

export interface Prompt {
  id: number;
  client: string;
  root: string;
  path: string;
  name: string;
  environment?: string | null;
  method: string;
  url: string;
  body?: string | null;
  overrides?: Record<string, string>;
  secrets?: string[];
  expiresAtMs: number;
}

export type PromptAnswer = 'once' | 'session' | 'always' | 'deny' | 'alwaysDeny';

export interface Approval {
  hash: string;
  path: string;
  name: string;
  approvedAtMs: number;
}

export interface SecretBinding {
  reference: string;
  label: string;
  origins: string[];
  placements: Placement[];
}

export type WhenOpen = 'ask' | 'allow' | 'deny';
export type WhenNoPrompt = 'allow' | 'allowListed' | 'deny';

export interface WriteSettings {
  whenOpen: WhenOpen;
  whenNoPrompt: WhenNoPrompt;
}

export type RuleDecision = 'allow' | 'deny';

export interface WriteRule {
  hash: string;
  decision: RuleDecision;
  method: string;
  path: string;
  name: string;
  decidedAtMs: number;
}

export interface ConnectInfo {
  binaryPath: string;
  jsonConfig: string;
  cliCommand: string;
  pinnedJsonConfig: string;
  pinnedCliCommand: string;
  clearOnExit: boolean;
  cliSecrets: boolean;
  detectedHosts: string[];
}
