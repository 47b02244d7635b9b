// The dots on the editor tabs: full when the request sets that part itself,
// hollow when only the levels around it do.

import type { EditorState, EditorTab } from './model';
import type { Level } from './inherit';

// The parts a folder or the workspace sets for the requests inside, with
// the tabs that show them: the folder settings share these forms.
export type InheritablePart = 'auth' | 'headers' | 'pre' | 'post' | 'settings';
export type Inheritable = Pick<EditorState, 'auth' | 'headers' | 'preScript' | 'postScript' | 'timeoutMs' | 'followRedirects' | 'maxRedirects'>;

export interface Marker {
  kind: 'own' | 'inherited';
  tooltip?: string;
}

const PART_NAMES: Partial<Record<EditorTab, string>> = {
  params: 'Params',
  headers: 'Headers',
  body: 'Body',
  auth: 'Auth',
  cert: 'Certificate',
  pre: 'Pre-script',
  post: 'Post-script',
  settings: 'Timeout / redirects',
};

const keyed = (rows: { key: string }[]) => rows.some((r) => NOT_BLANK.test(r.key));
// Stops at the first visible character: bodies may be megabytes long.
const NOT_BLANK = /\S/;

// Whether `state` sets `part` itself.
export function ownsInheritable(state: Inheritable, part: InheritablePart): boolean {
  switch (part) {
    case 'headers':
      return keyed(state.headers);
    case 'auth':
      return state.auth.type !== 'inherit' && state.auth.type !== 'none';
    case 'pre':
      return state.preScript.trim() !== '';
    case 'post':
      return state.postScript.trim() !== '';
    case 'settings':
      return state.timeoutMs !== null || state.followRedirects !== null || state.maxRedirects !== null;
  }
}

export function ownsPart(state: EditorState, tab: EditorTab): boolean {
  switch (tab) {
    case 'params':
      return keyed(state.query);
    case 'headers':
    case 'auth':
    case 'pre':
    case 'post':
    case 'settings':
      return ownsInheritable(state, tab);
    case 'body': {
      const b = state.bodies;
      switch (state.bodyKind) {
        case 'raw':
          return NOT_BLANK.test(b.raw.content);
        case 'formUrlencoded':
          return keyed(b.form);
        case 'multipart':
          return keyed(b.multipart);
        case 'file':
          return b.file.path.trim() !== '';
        case 'graphql':
          return b.graphql.query.trim() !== '';
        case 'none':
          return false;
      }
      return false;
    }
    case 'cert': {
      const t = state.tls;
      return !!(t.caCertPath || t.clientCertPath || t.clientKeyPath || t.clientKeyPem || t.clientKeyPemRef || t.clientCertPassword || t.clientCertPasswordRef || t.insecureSkipVerify);
    }
    case 'transport':
      return false;
  }
}

function levelSets(level: Level, tab: EditorTab): boolean {
  switch (tab) {
    case 'headers':
      return (level.headers ?? []).some((h) => h.enabled !== false && (h.key ?? '').trim() !== '');
    case 'auth':
      return !!level.auth && level.auth.type !== 'inherit';
    case 'pre':
      return (level.preScript ?? '').trim() !== '';
    case 'post':
      return (level.postScript ?? '').trim() !== '';
    case 'settings':
      return [level.timeoutMs, level.followRedirects, level.maxRedirects].some((v) => v !== undefined && v !== null);
    default:
      return false;
  }
}

export function markerFor(state: EditorState, tab: EditorTab, levels: Level[]): Marker | null {
  return partMarker(ownsPart(state, tab), tab, levels);
}

// The dot of a part that is set here when `own`, else by the `levels`
// around it.
export function partMarker(own: boolean, tab: EditorTab, levels: Level[]): Marker | null {
  if (own) return { kind: 'own' };
  const sources = [...new Set(levels.filter((l) => levelSets(l, tab)).map((l) => l.source))];
  if (sources.length === 0) return null;
  return { kind: 'inherited', tooltip: `${PART_NAMES[tab]} inherited from ${sources.join(', ')}` };
}
