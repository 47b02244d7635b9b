// Folder settings as the window edits them: what requests inside a folder
// (or the whole workspace) inherit, and where an inherited value comes from.

export interface Header { key: string; value: string; enabled: boolean }

export interface FolderSettings {
  variables: unknown[];
  auth: { type: string; [field: string]: unknown };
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
    ? (s.auth as FolderSettings['auth']) : { type: 'inherit' };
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

export type Part = 'auth' | 'headers' | 'preScript' | 'postScript' | 'settings';

export function ownsPart(s: FolderSettings, part: Part): boolean {
  switch (part) {
    case 'auth': return s.auth.type !== 'inherit' && s.auth.type !== 'none';
    case 'headers': return s.headers.some((h) => h.key.trim() !== '');
    case 'preScript': return s.preScript.trim() !== '';
    case 'postScript': return s.postScript.trim() !== '';
    case 'settings': return s.timeoutMs !== null || s.followRedirects !== null || s.maxRedirects !== null;
  }
}

export interface Level { name: string; settings: FolderSettings }

// The names of the outer levels (outermost first) that set `part`, without
// repeats.
export function inheritedFrom(outer: readonly Level[], part: Part): string[] {
  const names: string[] = [];
  for (const level of outer) if (ownsPart(level.settings, part) && !names.includes(level.name)) names.push(level.name);
  return names;
}

// The value a field inherits: the nearest outer level that sets it, then
// the application preferences, then the default.
export function inheritedValue<K extends 'timeoutMs' | 'followRedirects' | 'maxRedirects'>(
  outer: readonly Level[], field: K, prefs: Partial<Record<K, FolderSettings[K] | undefined>>, fallback: NonNullable<FolderSettings[K]>,
): { value: NonNullable<FolderSettings[K]>; source: string } {
  for (let i = outer.length - 1; i >= 0; i--) {
    const value = outer[i].settings[field];
    if (value !== null && value !== undefined) return { value: value as NonNullable<FolderSettings[K]>, source: outer[i].name };
  }
  const pref = prefs[field];
  if (pref !== null && pref !== undefined) return { value: pref as NonNullable<FolderSettings[K]>, source: 'Settings' };
  return { value: fallback, source: 'Default' };
}
