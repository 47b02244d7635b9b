// The one way the page reaches the core: named commands with one object of
// camelCase arguments, pushed events, and the shell's own services. The
// front end never retries a command by itself.

import type { Workspace } from './workspace/workspace';
import type * as A from './agents/types';

interface RawBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __QUOLL__?: RawBridge;
  }
}

function raw(): RawBridge {
  const bridge = window.__QUOLL__;
  if (!bridge) throw new Error('the application bridge is missing');
  return bridge;
}

export function call<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return raw().invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export function listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>> {
  try {
    return raw().listen(event, (e) => handler(e.payload));
  } catch (error) {
    return Promise.reject(error);
  }
}

// The commands of the frame and the layout, typed once.
export interface StoredRequestLite {
  id: string;
  name: string;
  protocol?: string;
  method: string;
  url?: string;
  [key: string]: unknown;
}

export const commands = {
  takeLaunchPath: () => call<string | null>('take_launch_path'),
  openWorkspace: (root: string) => call<Workspace>('open_workspace', { root }),
  createWorkspace: (root: string, name: string, seedSample: boolean) =>
    call<Workspace>('create_workspace', { root, name, seedSample }),
  setActiveWorkspace: (root: string | null, environment: string | null) =>
    call<null>('set_active_workspace', { root, environment }),
  openInFileManager: (path: string) => call<null>('open_in_file_manager', { path }),
  revealInFileManager: (path: string) => call<null>('reveal_in_file_manager', { path }),
  loadRequest: (path: string) => call<StoredRequestLite>('load_request', { path }),
  createRequest: (dir: string, name: string, protocol: string) =>
    call<string>('create_request', { dir, name, protocol }),
  createFolder: (parent: string, name: string) => call<string>('create_folder', { parent, name }),
  createEnvironment: (root: string, name: string) => call<string>('create_environment', { root, name }),
  cloneRequest: (path: string) => call<string>('clone_request', { path }),
  cloneFolder: (path: string) => call<string>('clone_folder', { path }),
  cloneEnvironment: (path: string) => call<string>('clone_environment', { path }),
  renameRequest: (path: string, newName: string) => call<string>('rename_request', { path, newName }),
  renameDir: (path: string, newName: string) => call<string>('rename_dir', { path, newName }),
  renameEnvironment: (path: string, newName: string) => call<string>('rename_environment', { path, newName }),
  renameWorkspace: (root: string, newName: string) => call<null>('rename_workspace', { root, newName }),
  deleteItem: (path: string) => call<null>('delete_item', { path }),
  moveItem: (srcPath: string, targetPath: string, into: boolean) =>
    call<string>('move_item', { srcPath, targetPath, into }),
  scriptsCanReadSecrets: () => call<boolean>('scripts_can_read_secrets'),
  getHostCerts: () => call<unknown>('get_host_certs'),
  getAppPrefs: () => call<unknown>('get_app_prefs'),
  gitInstalled: () => call<boolean>('git_installed'),
};

// The shell's services that the page calls directly.
export const shell = {
  show: () => call('plugin:window|show'),
  destroy: () => call('plugin:window|destroy'),
  setTheme: (theme: 'light' | 'dark' | null) => call('plugin:window|set_theme', { theme }),
  chooseFolder: (title: string) => call<string | null>('plugin:dialog|open', { directory: true, title }),
  openUrl: (url: string) => call('plugin:opener|open_url', { url }),
  copy: (text: string) => call('plugin:clipboard-manager|write_text', { text }),
  home: () => call<string>('plugin:path|resolve_directory', { directory: 'home' }),
  version: () => call<string>('plugin:app|version'),
};

// Variables, secrets, environments and folder settings.
export const variableCommands = {
  getSecret: (reference: string) => call<string | null>('get_secret', { reference }),
  setSecret: (reference: string, value: string) => call<null>('set_secret', { reference, value }),
  evalValue: (expr: string, vars: Record<string, string>) => call<string>('eval_value', { expr, vars }),
  saveGlobals: (root: string, globals: unknown[]) => call<unknown>('save_globals', { root, globals }),
  saveEnvironment: (path: string, environment: unknown) =>
    call<{ environment: unknown; path: string }>('save_environment', { path, environment }),
  saveFolderSettings: (path: string, settings: unknown) => call<unknown>('save_folder_settings', { path, settings }),
  auditVariables: (workspaceRoot: string, envId?: string) =>
    call<unknown>('audit_variables', envId === undefined ? { workspaceRoot } : { workspaceRoot, envId }),
  removeUnusedVariables: (workspaceRoot: string, envId?: string) =>
    call<null>('remove_unused_variables', envId === undefined ? { workspaceRoot } : { workspaceRoot, envId }),
  removeUnsetVariables: (workspaceRoot: string, envId?: string) =>
    call<null>('remove_unset_variables', envId === undefined ? { workspaceRoot } : { workspaceRoot, envId }),
  scanMissingSecrets: (root: string) => call<{ reference: string; label: string }[]>('scan_missing_secrets', { root }),
};

// What belongs to the machine: preferences, certificates, cookies, terms
// and updates.
export const machineCommands = {
  setAppPrefs: (prefs: unknown) => call<unknown>('set_app_prefs', { prefs }),
  setHostCerts: (entries: unknown[]) => call<null>('set_host_certs', { certs: { entries } }),
  cookiesList: () => call<unknown[]>('cookies_list'),
  cookiesSet: (domain: string, path: string, name: string, value: string) =>
    call<null>('cookies_set', { domain, path, name, value }),
  cookiesDelete: (domain: string, path: string, name: string) => call<null>('cookies_delete', { domain, path, name }),
  clearCookies: () => call<null>('clear_cookies'),
  termsAccepted: () => call<boolean>('terms_accepted'),
  acceptTerms: () => call<null>('accept_terms'),
  updateCheck: () =>
    call<{ version: string; currentVersion: string; notes: string | null; date: string | null } | null>('plugin:updater|check'),
  updateDownloadAndInstall: () => call<null>('plugin:updater|download_and_install'),
  restart: () => call<null>('plugin:process|restart'),
};

// AI agents: the access switch and broker, approvals, bindings, prompts,
// write settings and rules, the activity log and the host registration.
export const agentCommands = {
  status: () => call<A.BrokerStatus>('agent_status'),
  setEnabled: (enabled: boolean) => call<A.BrokerStatus>('agent_set_enabled', { enabled }),
  disconnect: (id: number) => call<null>('agent_disconnect', { id }),
  log: (limit: number) => call<A.AgentLogEntry[]>('agent_log', { limit }),
  logClear: () => call<null>('agent_log_clear'),
  pending: () => call<A.PendingApproval[]>('agent_pending'),
  pendingApprove: (hash: string, acceptRisky: boolean) => call<null>('agent_pending_approve', { hash, acceptRisky }),
  pendingDismiss: (hash: string) => call<null>('agent_pending_dismiss', { hash }),
  prompts: () => call<A.Prompt[]>('agent_prompts'),
  promptAnswer: (id: number, answer: A.PromptAnswer) => call<null>('agent_prompt_answer', { id, answer }),
  approvals: (root: string) => call<A.Approval[]>('agent_approvals', { root }),
  approvalRevoke: (root: string, hash: string) => call<null>('agent_approval_revoke', { root, hash }),
  bindings: () => call<A.SecretBinding[]>('agent_bindings'),
  bindingRemove: (reference: string, origin: string | null) => call<null>('agent_binding_remove', { reference, origin }),
  writeSettings: () => call<A.WriteSettings>('agent_write_settings'),
  setWriteSettings: (settings: A.WriteSettings) => call<null>('agent_set_write_settings', { settings }),
  writeRules: (root: string) => call<A.WriteRule[]>('agent_write_rules', { root }),
  writeRuleSet: (root: string, path: string, environment: string | null, decision: A.RuleDecision) =>
    call<null>('agent_write_rule_set', { root, path, environment, decision }),
  writeRuleRemove: (root: string, hash: string) => call<null>('agent_write_rule_remove', { root, hash }),
  connectInfo: (root: string | null, allowWrite: boolean) => call<A.ConnectInfo>('mcp_connect_info', { root, allowWrite }),
  addToHost: (host: string, pinned: boolean, root: string | null, allowWrite: boolean) =>
    call<string>('mcp_add_to_host', { host, pinned, root, allowWrite }),
  setClearOnExit: (enabled: boolean) => call<null>('mcp_set_clear_on_exit', { enabled }),
  setCliSecrets: (enabled: boolean) => call<null>('cli_set_secrets', { enabled }),
};
