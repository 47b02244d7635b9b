// Which scripts a send would run, and the confirmation that enables the
// ones not yet enabled before anything runs them.

export interface VariableLike {
  key?: string;
  value?: string;
  enabled?: boolean;
  script?: boolean;
}

export interface ScriptLevel {
  preScript?: string;
  postScript?: string;
  variables?: VariableLike[];
}

export interface ScriptSources {
  workspace: ScriptLevel | null; // the root's settings
  folders: ScriptLevel[]; // outermost first
  request: ScriptLevel;
  globals: VariableLike[];
  environment: VariableLike[]; // the active environment's, or none
}

const blank = (text: string | undefined) => !text || text.trim() === '';

function joined(levels: (ScriptLevel | null)[], pick: (l: ScriptLevel) => string | undefined): string {
  return levels
    .map((l) => (l ? pick(l) : undefined))
    .filter((t): t is string => !blank(t))
    .join('\n');
}

export function valueScripts(variables: VariableLike[] | undefined): string[] {
  return (variables ?? []).filter((v) => v.script && v.enabled !== false && !blank(v.value)).map((v) => v.value as string);
}

// The effective pre-request and post-response scripts, then every enabled
// ƒx value.
export function sendScripts(sources: ScriptSources): string[] {
  const levels = [sources.workspace, ...sources.folders, sources.request];
  return [
    joined(levels, (l) => l.preScript),
    joined(levels, (l) => l.postScript),
    ...valueScripts(sources.globals),
    ...sources.folders.flatMap((f) => valueScripts(f.variables)),
    ...valueScripts(sources.environment),
    ...valueScripts(sources.request.variables),
  ];
}

export function fxScripts(sources: ScriptSources): string[] {
  return sendScripts(sources).slice(2);
}

export interface ScriptConfirmation {
  title: string;
  message: string;
}

export function confirmation(count: number, sentence: string): ScriptConfirmation {
  const one = count === 1;
  return {
    title: one ? 'Enable this script?' : `Enable ${count} scripts?`,
    message:
      `${sentence} ${one ? 'This script has' : 'These scripts have'} not been enabled. Scripts run automatically and can shape ` +
      "the outgoing request (and, if you've allowed secret access, read your resolved secrets). Review " +
      `${one ? 'it' : 'them'} in the Pre-/Post-script tabs and ƒx values first — if you don't recognise or trust ` +
      `${one ? 'it' : 'them'}, cancel and delete ${one ? 'it' : 'them'}. Better safe than sorry.`,
  };
}

export interface ScriptGate {
  untrusted(scripts: string[]): Promise<string[]>;
  trust(scripts: string[]): Promise<unknown>;
  confirm(question: ScriptConfirmation): Promise<boolean>;
}

// True when the action may go on. A core that cannot be asked counts every
// script as not enabled, so the user decides.
export async function checkScripts(texts: string[], sentence: string, gate: ScriptGate): Promise<boolean> {
  const scripts = texts.filter((t) => !blank(t));
  if (scripts.length === 0) return true;
  let pending: string[];
  try {
    pending = await gate.untrusted(scripts);
  } catch {
    pending = scripts;
  }
  if (pending.length === 0) return true;
  if (!(await gate.confirm(confirmation(pending.length, sentence)))) return false;
  await gate.trust(pending).catch(() => {});
  return true;
}
