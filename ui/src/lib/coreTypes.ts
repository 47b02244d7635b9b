// The records the core's commands take and answer, as the page reads them.
// The argument lists come from the command table (commands.generated.ts);
// the table names its records and this file says what the page knows of
// each, and what each command answers.

import type * as A from './agents/types';
import type { StoredRequest as EditorStoredRequest, Tls } from './editor/model';
import type { TokenState } from './editor/oauth';
import type { FolderSettings as FolderSettingsForm } from './folders/model';
import type { Report } from './environments/audit.svelte';
import type { ExampleMeta } from './examples/examples.svelte';
import type { AppPrefs as Prefs } from './dialogs/state.svelte';
import type { RenderedRequest } from './response/copyAsCode';
import type * as R from './response/types';
import type { Workspace } from './workspace/workspace';
import type * as V from './vcs/model';

// Records named by the table's argument lists.
export type Answer = A.PromptAnswer;
export type WriteSettings = A.WriteSettings;
export type RuleDecision = A.RuleDecision;
export type HistoryEntry = R.HistoryEntry;
export type HttpRequestSpec = R.HttpRequestSpec;
export type Example = R.Example;
export type KeyValue = R.KeyValue;
// A request as the core stores it; the editor builds it field by field.
export type StoredRequest = Record<string, unknown>;
export type FolderSettings = FolderSettingsForm | Record<string, unknown>;
export type TlsConfig = Partial<Tls>;
export type AppPrefs = Prefs;
// A variable as the workspace gave it: the page passes rows back as they
// came, so it claims nothing about their fields.
export type Variable = unknown;
export interface Environment {
  id: string;
  name: string;
  color?: string | null;
  variables?: unknown[];
}
export interface HostCert {
  id?: string;
  host: string;
  enabled?: boolean;
  tls: TlsConfig;
}
export interface HostCerts {
  entries: HostCert[];
}
// How an MCP server is reached: a child process or an HTTP endpoint.
export type McpTransport = { type: string; [field: string]: unknown };
export type OAuth2Config = Record<string, unknown>;

// Records only answers carry.
export interface Cookie {
  domain: string;
  path: string;
  name: string;
  value: string;
  secure: boolean;
  httpOnly: boolean;
  expires?: number | null;
}
export interface GrpcSchema {
  schemaId: string;
  services: {
    name: string;
    methods: { name: string; clientStreaming: boolean; serverStreaming: boolean; requestTemplate: string }[];
  }[];
}
export interface McpSchema {
  sessionId: string;
  serverName: string;
  serverVersion: string;
  tools: { name: string; description?: string | null; inputSchema?: unknown }[];
  resources: { uri: string; name: string; description?: string | null; mimeType?: string | null }[];
  prompts: { name: string; description?: string | null }[];
}
export type FileDiff = V.FileDiff;
export type GitStatus = V.GitStatus;
export interface PullOutcome {
  conflicted: boolean;
  detail: string;
}
export interface ImportOutcome {
  kind: string;
  report: { name: string; requests: number; folders: number; variables: number; environments: number; warnings: string[] };
}
export interface SavedEnvironment {
  environment: Environment;
  path: string;
}
export interface PickedFile {
  path: string;
  content: string;
}

// What each command answers; null for the commands that answer nothing.
export interface CommandAnswers {
  accept_terms: null;
  agent_approval_revoke: null;
  agent_approvals: A.Approval[];
  agent_binding_remove: null;
  agent_bindings: A.SecretBinding[];
  agent_disconnect: null;
  agent_log: A.AgentLogEntry[];
  agent_log_clear: null;
  agent_pending: A.PendingApproval[];
  agent_pending_approve: null;
  agent_pending_dismiss: null;
  agent_prompt_answer: null;
  agent_prompts: A.Prompt[];
  agent_set_enabled: A.BrokerStatus;
  agent_set_write_settings: null;
  agent_status: A.BrokerStatus;
  agent_write_rule_remove: null;
  agent_write_rule_set: null;
  agent_write_rules: A.WriteRule[];
  agent_write_settings: A.WriteSettings;
  append_history: null;
  audit_variables: Report;
  build_spec: HttpRequestSpec;
  cancel_request: null;
  clear_cookies: null;
  clear_history: null;
  cli_set_secrets: null;
  clone_environment: null;
  clone_folder: null;
  clone_request: null;
  cookies_delete: null;
  cookies_list: Cookie[];
  cookies_set: null;
  create_environment: null;
  create_folder: null;
  create_request: string;
  create_workspace: Workspace;
  delete_example: null;
  delete_history_entry: null;
  delete_item: null;
  delete_secret: null;
  eval_value: string;
  execute_request: R.HttpResponseData;
  get_app_prefs: AppPrefs;
  get_host_certs: HostCerts;
  get_secret: string | null;
  git_add_remote: null;
  git_checkout_branch: null;
  git_clone: string;
  git_commit: null;
  git_create_branch: null;
  git_diff_file: FileDiff;
  git_fetch: null;
  git_init: null;
  git_installed: boolean;
  git_is_repo: boolean;
  git_list_branches: string[];
  git_pull: PullOutcome;
  git_push: null;
  git_resolve_conflict: null;
  git_status: GitStatus;
  grpc_cancel: null;
  grpc_drop_schema: null;
  grpc_end: null;
  grpc_invoke: null;
  grpc_load_protos: GrpcSchema;
  grpc_reflect: GrpcSchema;
  grpc_send: null;
  import_file_auto: ImportOutcome;
  load_example_metas: ExampleMeta[];
  load_examples: Example[];
  load_history: HistoryEntry[];
  load_request: EditorStoredRequest;
  mcp_add_to_host: string;
  mcp_call_tool: null;
  mcp_cancel: null;
  mcp_connect: McpSchema;
  mcp_connect_info: A.ConnectInfo;
  mcp_disconnect: null;
  mcp_set_clear_on_exit: null;
  move_item: string;
  oauth_clear_token: null;
  oauth_get_token: TokenState;
  oauth_refresh: TokenState;
  oauth_token_state: TokenState;
  open_in_file_manager: null;
  open_workspace: Workspace;
  pick_text_file: PickedFile | null;
  ping: string;
  remove_unset_variables: null;
  remove_unused_variables: null;
  rename_dir: string;
  rename_environment: string;
  rename_example: null;
  rename_request: string;
  rename_workspace: null;
  render_request: RenderedRequest;
  resolve_tls: TlsConfig;
  resolve_vars: Record<string, string>;
  reveal_in_file_manager: null;
  save_environment: SavedEnvironment;
  save_example: null;
  save_folder_settings: FolderSettings;
  save_globals: Variable[];
  save_request: string;
  save_response: boolean;
  scan_missing_secrets: { reference: string; label: string }[];
  scripts_can_read_secrets: boolean;
  set_active_workspace: null;
  set_app_prefs: null;
  set_host_certs: null;
  set_scripts_can_read_secrets: null;
  set_secret: null;
  sse_close: null;
  sse_connect: null;
  substitute_vars: string[];
  take_launch_path: string | null;
  terms_accepted: boolean;
  trust_mcp_command: null;
  trust_scripts: null;
  untrusted_mcp_command: string | null;
  untrusted_scripts: string[];
  ws_close: null;
  ws_connect: null;
  ws_send: null;
}
