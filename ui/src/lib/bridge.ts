// The one way the page reaches the core: named commands with one object of
// camelCase arguments, pushed events, and the shell's own services. The
// front end never retries a command by itself.
//
// Commands are called through `core`, whose functions and types come from
// the command table (commands.generated.ts); the raw call stays in this file.

import { commandFunctions, type CommandArgs, type CommandName, type Invoke } from './commands.generated';
import type { CommandAnswers } from './coreTypes';

interface RawBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __QUOLL__?: RawBridge;
  }
}

// A failed command: `message` is the core's own sentence, `code` names the
// failure ("<module>.<Name>") when the core gives one, so a caller can
// branch on it instead of on the text.
export class CommandError extends Error {
  readonly code: string | undefined;

  constructor(message: string, code?: string) {
    super(message);
    this.name = 'CommandError';
    this.code = code;
  }
}

// The bridge rejects with a frozen {message, code} object; older answers
// and the shell's own refusals may still be a bare text.
export function toCommandError(reason: unknown): CommandError {
  if (reason instanceof CommandError) return reason;
  if (typeof reason === 'string') return new CommandError(reason);
  if (reason instanceof Error) return new CommandError(reason.message);
  if (reason && typeof reason === 'object') {
    const { message, code, value } = reason as { message?: unknown; code?: unknown; value?: unknown };
    const text = typeof message === 'string' ? message : typeof value === 'string' ? value : JSON.stringify(reason);
    return new CommandError(text, typeof code === 'string' && code !== '' ? code : undefined);
  }
  return new CommandError(String(reason));
}

function raw(): RawBridge {
  const bridge = window.__QUOLL__;
  if (!bridge) throw new CommandError('the application bridge is missing');
  return bridge;
}

async function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await raw().invoke(command, args)) as T;
  } catch (error) {
    throw toCommandError(error);
  }
}

export function listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>> {
  try {
    return raw().listen(event, (e) => handler(e.payload));
  } catch (error) {
    return Promise.reject(toCommandError(error));
  }
}

const invoke: Invoke = <K extends CommandName>(name: K, args: CommandArgs[K]) =>
  call<CommandAnswers[K]>(name, args as Record<string, unknown>);

// Every command of the core's table, e.g. `core.openWorkspace({ root })`.
export const core = commandFunctions(invoke);

export interface FileFilter {
  name: string;
  extensions: string[];
}

// The shell's services that the page calls directly.
export const shell = {
  show: () => call<null>('plugin:window|show'),
  destroy: () => call<null>('plugin:window|destroy'),
  setTheme: (theme: 'light' | 'dark' | null) => call<null>('plugin:window|set_theme', { theme }),
  chooseFolder: (title: string, start?: string | null) =>
    call<string | null>('plugin:dialog|open', start ? { directory: true, title, defaultPath: start } : { directory: true, title }),
  chooseFile: (title: string | undefined, filters?: FileFilter[]) =>
    call<string | string[] | null>('plugin:dialog|open', { directory: false, multiple: false, title, filters }),
  chooseFiles: (filters?: FileFilter[]) =>
    call<string | string[] | null>('plugin:dialog|open', { directory: false, multiple: true, filters }),
  openUrl: (url: string) => call<null>('plugin:opener|open_url', { url }),
  copy: (text: string) => call<null>('plugin:clipboard-manager|write_text', { text }),
  home: () => call<string>('plugin:path|resolve_directory', { directory: 'home' }),
  version: () => call<string>('plugin:app|version'),
  updateCheck: () =>
    call<{ version: string; currentVersion: string; notes: string | null; date: string | null } | null>('plugin:updater|check'),
  updateDownloadAndInstall: () => call<null>('plugin:updater|download_and_install'),
  restart: () => call<null>('plugin:process|restart'),
};
