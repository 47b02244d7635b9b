// Variables and environments as the window edits them.

export interface Variable {
  key: string;
  value: string;
  enabled: boolean;
  secret: boolean;
  script: boolean;
  reference: string;
}

export interface EnvRecord {
  id: string;
  name: string;
  color: string;
  variables: Variable[];
}

export const GLOBALS_ID = 'globals';

export function blankVariable(): Variable {
  return { key: '', value: '', enabled: true, secret: false, script: false, reference: '' };
}

// A variable as the core sends it, with every field present.
export function toVariable(raw: unknown): Variable {
  const v = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return {
    key: typeof v.key === 'string' ? v.key : '',
    value: typeof v.value === 'string' ? v.value : '',
    enabled: v.enabled !== false,
    secret: v.secret === true,
    script: v.script === true,
    reference: typeof v.reference === 'string' ? v.reference : '',
  };
}

const PALETTE = ['#8fe3b0', '#ffd98a', '#9ec1ff', '#d3b1ff', '#ff9fa3', '#9fe0e6', '#ffc09f', '#b0e08f'];

// The colour of an environment that has none of its own: the same for an
// id on every start.
export function derivedColor(id: string): string {
  let hash = 0;
  for (let i = 0; i < id.length; i++) hash = (Math.imul(hash, 31) + id.charCodeAt(i)) >>> 0;
  return PALETTE[hash % 8];
}

export function envColor(env: { id: string; color?: string | null }): string {
  return env.color ? env.color : derivedColor(env.id);
}

// The sidebar's short tag: letters and digits only, at most 5, upper-cased.
export function envTag(name: string): string {
  const kept = [...name].filter((c) => /[\p{L}\p{N}]/u.test(c)).slice(0, 5).join('').toUpperCase();
  return kept === '' ? 'ENV' : kept;
}

// The variables that are saved: those with a key.
export function keyed(variables: readonly Variable[]): Variable[] {
  return variables.filter((v) => v.key !== '');
}

export function variablesDiffer(a: readonly Variable[], b: readonly Variable[]): boolean {
  const x = keyed(a);
  const y = keyed(b);
  if (x.length !== y.length) return true;
  return x.some((v, i) => {
    const w = y[i];
    return v.key !== w.key || v.value !== w.value || v.enabled !== w.enabled || v.secret !== w.secret || v.script !== w.script;
  });
}

// What an ƒx expression may read: the other rows that are enabled, keyed
// and neither scripted nor secret.
export function evalVars(variables: readonly Variable[], except: number): Record<string, string> {
  const vars: Record<string, string> = {};
  variables.forEach((v, i) => {
    if (i !== except && v.enabled && v.key !== '' && !v.script && !v.secret) vars[v.key] = v.value;
  });
  return vars;
}
