// A request's agent output settings as the Settings tab edits them: whether
// agents see its response at all, and which values of the response are
// saved into secret variables. The core hashes the saved form into the
// request's shape, so defaults stay out of the file.

import { toVariable, type Variable } from '../environments/model';

export type CaptureFrom = 'body' | 'header';

export interface CaptureRow {
  from: CaptureFrom;
  path: string; // body: a JSON pointer; header: a header name
  into: string; // the secret variable that receives the value
}

export interface AgentOutputDraft {
  secret: boolean;
  capture: CaptureRow[];
}

export interface SavedAgentOutput {
  secret?: true;
  capture?: CaptureRow[];
}

export const PATH_PLACEHOLDER: Record<CaptureFrom, string> = { body: '/access_token', header: 'X-Session' };

export function blankCapture(): CaptureRow {
  return { from: 'body', path: '', into: '' };
}

// The editing form of what a request file holds (or nothing).
export function outputDraft(stored: unknown): AgentOutputDraft {
  const o = (stored && typeof stored === 'object' ? stored : {}) as Record<string, unknown>;
  const rows = Array.isArray(o.capture) ? o.capture : [];
  return {
    secret: o.secret === true,
    capture: rows.map((raw) => {
      const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
      return {
        from: r.from === 'header' ? 'header' : 'body',
        path: typeof r.path === 'string' ? r.path : '',
        into: typeof r.into === 'string' ? r.into : '',
      };
    }),
  };
}

const blank = (text: string) => text.trim() === '';

// What is written: half-filled rows are dropped, each part only when it
// says something, and nothing at all for the defaults.
export function outputForSave(draft: AgentOutputDraft | null | undefined): SavedAgentOutput | undefined {
  if (!draft) return undefined;
  const saved: SavedAgentOutput = {};
  if (draft.secret) saved.secret = true;
  const capture = draft.capture.filter((r) => !blank(r.path) && !blank(r.into)).map((r) => ({ ...r }));
  if (capture.length) saved.capture = capture;
  return saved.secret || saved.capture ? saved : undefined;
}

export interface ActiveEnvironment {
  name: string;
  variables?: unknown[];
}

// The variables a value can be saved into: secret ones that no expression computes.
function isTarget(v: Variable): boolean {
  return v.key !== '' && v.secret && !v.script;
}

export function secretTargets(env: ActiveEnvironment | null): string[] {
  if (!env) return [];
  return [...new Set((env.variables ?? []).map(toVariable).filter(isTarget).map((v) => v.key))];
}

// The one warning a filled row shows, the most basic first: a path that is
// no JSON pointer, then nowhere to save, then a target that isn't a secret.
export function captureWarning(row: CaptureRow, env: ActiveEnvironment | null): string | null {
  if (blank(row.path) || blank(row.into)) return null;
  if (row.from === 'body' && !row.path.startsWith('/')) return 'A body path is a JSON pointer: start it with /';
  if (!env) return 'Select an environment to save into';
  if (!secretTargets(env).includes(row.into)) return `{{${row.into}}} isn't a secret variable in ${env.name}`;
  return null;
}
