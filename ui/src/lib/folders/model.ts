// Folder settings as the window edits them: what requests inside a folder
// (or the whole workspace) inherit. Their forms, markers and inherited
// values are the request editor's own.

import type { Auth } from '../editor/model';
import type { Row } from '../editor/url';

export type Header = Row;

export interface FolderSettings {
  variables: unknown[];
  auth: Auth;
  headers: Header[];
  preScript: string;
  postScript: string;
  timeoutMs: number | null;
  followRedirects: boolean | null;
  maxRedirects: number | null;
}

export function toSettings(raw: unknown): FolderSettings {
  const s = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const auth = s.auth && typeof s.auth === 'object' && typeof (s.auth as { type?: unknown }).type === 'string'
    ? { ...(s.auth as Auth) } : { type: 'inherit' };
  const headers = Array.isArray(s.headers) ? s.headers.map((h) => {
    const x = (h ?? {}) as Record<string, unknown>;
    return { key: String(x.key ?? ''), value: String(x.value ?? ''), enabled: x.enabled !== false };
  }) : [];
  const num = (v: unknown) => (typeof v === 'number' ? v : null);
  return {
    variables: Array.isArray(s.variables) ? s.variables : [],
    auth,
    headers,
    preScript: typeof s.preScript === 'string' ? s.preScript : '',
    postScript: typeof s.postScript === 'string' ? s.postScript : '',
    timeoutMs: num(s.timeoutMs),
    followRedirects: typeof s.followRedirects === 'boolean' ? s.followRedirects : null,
    maxRedirects: num(s.maxRedirects),
  };
}

export function keptHeaders(headers: readonly Header[]): Header[] {
  return headers.filter((h) => h.key.trim() !== '' || h.value.trim() !== '');
}

// The form compared for unsaved changes and sent on save.
export function saveForm(s: FolderSettings): FolderSettings {
  return { ...s, headers: keptHeaders(s.headers) };
}

export function settingsDiffer(a: FolderSettings, b: FolderSettings): boolean {
  const form = (s: FolderSettings) => JSON.stringify([s.auth, keptHeaders(s.headers), s.preScript, s.postScript, s.timeoutMs,
    s.followRedirects, s.maxRedirects]);
  return form(a) !== form(b);
}
