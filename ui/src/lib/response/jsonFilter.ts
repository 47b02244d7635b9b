// The response body's filter language: a small path language over parsed
// JSON. Positions in error texts count from 1.

type Bracket =
  | { kind: 'index'; index: number }
  | { kind: 'slice'; from: number | null; to: number | null }
  | { kind: 'all' }
  | { kind: 'key'; key: string };

type Step =
  | { kind: 'key'; key: string }
  | { kind: 'all' }
  | { kind: 'bracket'; bracket: Bracket }
  | { kind: 'deepKey'; key: string }
  | { kind: 'deepAll' }
  | { kind: 'deepBracket'; bracket: Bracket };

export type FilterResult = { kind: 'none' } | { kind: 'one'; value: unknown } | { kind: 'list'; values: unknown[] };

export class FilterError extends Error {}

const isSpace = (c: string) => /\s/.test(c);
const isKeyChar = (c: string) => c !== '.' && c !== '[' && c !== ']' && !isSpace(c);

class Parser {
  private at = 0;
  constructor(private readonly text: string) {}

  private fail(message: string): never {
    throw new FilterError(message);
  }

  private skipSpaces(): void {
    while (this.at < this.text.length && isSpace(this.text[this.at])) ++this.at;
  }

  private key(): string {
    const start = this.at;
    while (this.at < this.text.length && isKeyChar(this.text[this.at])) ++this.at;
    if (this.at === start) this.fail(`Expected a key at position ${start + 1}`);
    return this.text.slice(start, this.at);
  }

  private integer(): number | null {
    const match = /^-?\d+/.exec(this.text.slice(this.at));
    if (!match) return null;
    this.at += match[0].length;
    return Number(match[0]);
  }

  private closing(): void {
    this.skipSpaces();
    if (this.text[this.at] !== ']') this.fail(`Expected ] at position ${this.at + 1}`);
    ++this.at;
  }

  // Called with the position just after "[".
  private bracket(): Bracket {
    this.skipSpaces();
    const c = this.text[this.at];
    if (c === "'" || c === '"') {
      ++this.at;
      let key = '';
      for (;;) {
        if (this.at >= this.text.length) this.fail('Unclosed quote');
        const d = this.text[this.at++];
        if (d === c) break;
        if (d === '\\') {
          if (this.at >= this.text.length) this.fail('Unclosed quote');
          key += this.text[this.at++];
        } else key += d;
      }
      this.closing();
      return { kind: 'key', key };
    }
    if (c === '*') {
      ++this.at;
      this.closing();
      return { kind: 'all' };
    }
    const from = this.integer();
    this.skipSpaces();
    if (this.text[this.at] === ':') {
      ++this.at;
      this.skipSpaces();
      const to = this.integer();
      this.closing();
      return { kind: 'slice', from, to };
    }
    if (from === null) this.fail(`Expected an index, "key" or * at position ${this.at + 1}`);
    this.closing();
    return { kind: 'index', index: from };
  }

  steps(): Step[] {
    const steps: Step[] = [];
    this.skipSpaces();
    if (this.text[this.at] === '$') ++this.at;
    this.skipSpaces();
    if (this.at < this.text.length && isKeyChar(this.text[this.at])) steps.push({ kind: 'key', key: this.key() });
    for (;;) {
      this.skipSpaces();
      if (this.at >= this.text.length) return steps;
      const c = this.text[this.at];
      if (c === '.' && this.text[this.at + 1] === '.') {
        this.at += 2;
        if (this.text[this.at] === '*') {
          ++this.at;
          steps.push({ kind: 'deepAll' });
        } else if (this.text[this.at] === '[') {
          ++this.at;
          steps.push({ kind: 'deepBracket', bracket: this.bracket() });
        } else steps.push({ kind: 'deepKey', key: this.key() });
      } else if (c === '.') {
        ++this.at;
        if (this.text[this.at] === '*') {
          ++this.at;
          steps.push({ kind: 'all' });
        } else steps.push({ kind: 'key', key: this.key() });
      } else if (c === '[') {
        ++this.at;
        steps.push({ kind: 'bracket', bracket: this.bracket() });
      } else this.fail(`Unexpected "${c}" at position ${this.at + 1}`);
    }
  }
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function children(value: unknown): unknown[] {
  if (Array.isArray(value)) return value;
  if (isObject(value)) return Object.values(value);
  return [];
}

function member(value: unknown, key: string): unknown[] {
  if (isObject(value) && Object.prototype.hasOwnProperty.call(value, key)) return [value[key]];
  if (Array.isArray(value) && /^\d+$/.test(key) && Number(key) < value.length) return [value[Number(key)]];
  return [];
}

// The value and every value inside it, depth first in document order.
function selfAndDescendants(value: unknown, out: unknown[] = []): unknown[] {
  out.push(value);
  for (const child of children(value)) selfAndDescendants(child, out);
  return out;
}

// Every value named `key` at any depth below `value`, in document order.
function deepMembers(value: unknown, key: string, out: unknown[] = []): unknown[] {
  if (isObject(value)) {
    for (const [k, child] of Object.entries(value)) {
      if (k === key) out.push(child);
      deepMembers(child, key, out);
    }
  } else if (Array.isArray(value)) {
    for (const child of value) deepMembers(child, key, out);
  }
  return out;
}

function sliceBound(bound: number, length: number): number {
  return bound < 0 ? Math.max(0, length + bound) : Math.min(bound, length);
}

function applyBracket(value: unknown, bracket: Bracket): unknown[] {
  switch (bracket.kind) {
    case 'key':
      return member(value, bracket.key);
    case 'all':
      return children(value);
    case 'index': {
      if (!Array.isArray(value)) return [];
      const at = bracket.index < 0 ? value.length + bracket.index : bracket.index;
      return at >= 0 && at < value.length ? [value[at]] : [];
    }
    case 'slice': {
      if (!Array.isArray(value)) return [];
      const from = bracket.from === null ? 0 : sliceBound(bracket.from, value.length);
      const to = bracket.to === null ? value.length : sliceBound(bracket.to, value.length);
      return value.slice(from, Math.max(from, to));
    }
  }
}

function makesList(step: Step): boolean {
  switch (step.kind) {
    case 'all':
    case 'deepKey':
    case 'deepAll':
    case 'deepBracket':
      return true;
    case 'bracket':
      return step.bracket.kind === 'all' || step.bracket.kind === 'slice';
    case 'key':
      return false;
  }
}

function applyStep(value: unknown, step: Step): unknown[] {
  switch (step.kind) {
    case 'key':
      return member(value, step.key);
    case 'all':
      return children(value);
    case 'bracket':
      return applyBracket(value, step.bracket);
    case 'deepKey':
      return deepMembers(value, step.key);
    case 'deepAll':
      return selfAndDescendants(value).slice(1);
    case 'deepBracket':
      return selfAndDescendants(value).flatMap((v) => applyBracket(v, step.bracket));
  }
}

// True when the expression shows the whole body.
export function isEmptyFilter(expression: string): boolean {
  const t = expression.trim();
  return t === '' || t === '$';
}

// Applies `expression` to `document`; throws FilterError with the user's
// message when the expression does not parse.
export function applyFilter(document: unknown, expression: string): FilterResult {
  const steps = new Parser(expression).steps();
  let nodes: unknown[] = [document];
  let list = false;
  for (const step of steps) {
    nodes = nodes.flatMap((v) => applyStep(v, step));
    list ||= makesList(step);
  }
  if (list) return { kind: 'list', values: nodes };
  return nodes.length ? { kind: 'one', value: nodes[0] } : { kind: 'none' };
}

export interface FilterView {
  text: string;
  note: string | null; // "No match", "{n} items" or the parse error
  error: boolean;
}

// What the body shows for a filter: the selection, pretty or compact.
export function filterView(document: unknown, expression: string, pretty: boolean): FilterView {
  const show = (v: unknown) => JSON.stringify(v, null, pretty ? 2 : undefined) ?? 'undefined';
  if (isEmptyFilter(expression)) return { text: show(document), note: null, error: false };
  let result: FilterResult;
  try {
    result = applyFilter(document, expression);
  } catch (error) {
    if (error instanceof FilterError) return { text: '', note: error.message, error: true };
    throw error;
  }
  if (result.kind === 'none' || (result.kind === 'list' && result.values.length === 0))
    return { text: '', note: 'No match', error: false };
  if (result.kind === 'one') return { text: show(result.value), note: null, error: false };
  const n = result.values.length;
  return { text: show(result.values), note: `${n} ${n === 1 ? 'item' : 'items'}`, error: false };
}
