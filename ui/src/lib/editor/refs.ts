// Variable references in double braces, as the core substitutes them:
// "{{", optional blanks, a name without braces or line breaks, optional
// blanks, "}}".

export interface Reference {
  from: number;
  to: number;
  name: string;
}

const REFERENCE = /\{\{[ \t]*([^{}\r\n \t](?:[^{}\r\n]*[^{}\r\n \t])?)[ \t]*\}\}/g;

export function findReferences(text: string): Reference[] {
  const found: Reference[] = [];
  for (const m of text.matchAll(REFERENCE)) found.push({ from: m.index!, to: m.index! + m[0].length, name: m[1] });
  return found;
}

// The length of the reference starting at `at`, or 0.
export function referenceAt(text: string, at: number): number {
  if (text[at] !== '{' || text[at + 1] !== '{') return 0;
  const sticky = new RegExp(REFERENCE.source, 'y');
  sticky.lastIndex = at;
  const m = sticky.exec(text);
  return m ? m[0].length : 0;
}

export function isWholeReference(text: string): boolean {
  const refs = findReferences(text);
  return refs.length === 1 && refs[0].from === 0 && refs[0].to === text.length;
}

export function hasReference(text: string): boolean {
  return findReferences(text).length > 0;
}

export const DYNAMIC_VALUES: Record<string, string> = {
  $guid: 'random UUID — generated per request',
  $randomUUID: 'random UUID — generated per request',
  $timestamp: 'current Unix time, in seconds',
  $randomInt: 'random integer, 0–1000',
};

export interface ScopeVariable {
  key: string;
  value?: string;
  enabled?: boolean;
  secret?: boolean;
  script?: boolean;
  reference?: string;
}

export interface ScopeEntry {
  value: string;
  secret: boolean;
  script: boolean;
}

// The names in scope, later scopes winning: "workspaceDir" first, then each
// list in the order given (globals, folders outermost first, environment,
// the request's own).
export function buildScope(root: string, lists: ScopeVariable[][]): Map<string, ScopeEntry> {
  const scope = new Map<string, ScopeEntry>();
  scope.set('workspaceDir', { value: root, secret: false, script: false });
  for (const list of lists)
    for (const v of list) {
      if (v.enabled === false || !v.key) continue;
      scope.set(v.key, { value: v.value ?? '', secret: !!v.secret, script: !!v.script });
    }
  return scope;
}

export function isKnown(name: string, scope: Map<string, ScopeEntry>): boolean {
  return name in DYNAMIC_VALUES || scope.has(name);
}

export function describeReference(name: string, scope: Map<string, ScopeEntry>): string {
  const dynamic = DYNAMIC_VALUES[name];
  if (dynamic) return dynamic;
  const entry = scope.get(name);
  if (!entry) return 'not set';
  if (entry.secret) return '•••••• (secret)';
  if (entry.script) return `ƒx ${entry.value}`;
  if (entry.value === '') return '(empty)';
  return entry.value;
}
