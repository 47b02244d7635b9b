// The URL field and the Params table describe the same query; these keep
// them in step without ever encoding a `{{…}}` reference.

import { findReferences, referenceAt } from './refs';

export interface Row {
  key: string;
  value: string;
  enabled: boolean;
}

export interface UrlParts {
  base: string;
  query: string | null; // null: no "?"
  hash: string | null; // with its "#", null when none
}

export function blankRow(): Row {
  return { key: '', value: '', enabled: true };
}

export function isBlank(row: { key: string; value?: string }): boolean {
  return row.key === '' && (row.value ?? '') === '';
}

// The query is the text after the first "?" and before the first "#"; a
// "?" or "#" inside a reference does not count.
export function splitUrl(url: string): UrlParts {
  let question = -1;
  let hash = -1;
  for (let i = 0; i < url.length; ) {
    const skip = referenceAt(url, i);
    if (skip > 0) {
      i += skip;
      continue;
    }
    if (url[i] === '#') {
      hash = i;
      break;
    }
    if (url[i] === '?' && question < 0) question = i;
    i += 1;
  }
  const end = hash < 0 ? url.length : hash;
  return {
    base: question < 0 ? url.slice(0, end) : url.slice(0, question),
    query: question < 0 ? null : url.slice(question + 1, end),
    hash: hash < 0 ? null : url.slice(hash),
  };
}

function decodePart(text: string): string {
  try {
    return decodeURIComponent(text.replace(/\+/g, ' '));
  } catch {
    return text;
  }
}

export function parsePairs(query: string | null): Row[] {
  if (!query) return [];
  const rows: Row[] = [];
  for (const piece of query.split('&')) {
    if (piece === '') continue;
    const eq = piece.indexOf('=');
    const key = eq < 0 ? piece : piece.slice(0, eq);
    const value = eq < 0 ? '' : piece.slice(eq + 1);
    rows.push({ key: decodePart(key), value: decodePart(value), enabled: true });
  }
  return rows;
}

// Percent-encodes everything but the references, which stay as written.
export function encodeKeepingReferences(text: string): string {
  let out = '';
  let at = 0;
  for (const ref of findReferences(text)) {
    out += encodeURIComponent(text.slice(at, ref.from)) + text.slice(ref.from, ref.to);
    at = ref.to;
  }
  return out + encodeURIComponent(text.slice(at));
}

// The table after the URL was edited: disabled rows stay where they are,
// enabled rows take the URL's pairs in order, pairs left over are added.
export function rowsFromUrl(url: string, rows: Row[]): Row[] {
  const pairs = parsePairs(splitUrl(url).query);
  const next: Row[] = [];
  let used = 0;
  for (const row of rows) {
    if (!row.enabled) {
      if (!isBlank(row)) next.push(row);
      continue;
    }
    if (isBlank(row)) continue;
    if (used < pairs.length) next.push(pairs[used++]);
  }
  while (used < pairs.length) next.push(pairs[used++]);
  next.push(blankRow());
  return next;
}

// The URL after the table was edited.
export function urlFromRows(url: string, rows: Row[]): string {
  const { base, hash } = splitUrl(url);
  const pairs = rows
    .filter((r) => r.enabled && r.key !== '')
    .map((r) => `${encodeKeepingReferences(r.key)}=${encodeKeepingReferences(r.value)}`);
  return base + (pairs.length ? '?' + pairs.join('&') : '') + (hash ?? '');
}

// A stored request: the pairs in its URL first, then its own rows; the URL
// is rebuilt from both.
export function loadQuery(storedUrl: string, storedRows: Row[]): { url: string; rows: Row[] } {
  const rows = [...parsePairs(splitUrl(storedUrl).query), ...storedRows.filter((r) => !isBlank(r))];
  return { url: urlFromRows(storedUrl, rows), rows: [...rows, blankRow()] };
}

// The URL as it is saved: without its query, which the rows hold.
export function urlWithoutQuery(url: string): string {
  const { base, hash } = splitUrl(url);
  return base + (hash ?? '');
}
