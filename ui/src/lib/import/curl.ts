// A pasted `curl` command line read the way a shell and curl read it, and
// turned into the fields of a saved HTTP request.

import { parsePairs, splitUrl, urlWithoutQuery } from '../editor/url';

export interface CurlHeader {
  key: string;
  value: string;
  enabled: boolean;
}

export type CurlBody =
  | { kind: 'none' }
  | { kind: 'raw'; content: string; contentType: string }
  | { kind: 'file'; path: string; contentType: string }
  | { kind: 'multipart'; fields: { kind: 'text'; key: string; value: string }[] };

export interface ParsedCurl {
  method: string;
  url: string; // as written, query included
  headers: CurlHeader[];
  body: CurlBody;
  auth: { type: 'basic'; username: string; password: string } | null;
  insecure: boolean;
}

// Backslash-newline continuations become spaces, then the text is split
// into words as a POSIX shell splits them (quotes removed, no expansion).
export function shellWords(text: string): string[] {
  const input = text.replace(/\\\r?\n/g, ' ');
  const words: string[] = [];
  let word = '';
  let started = false;
  for (let i = 0; i < input.length; ++i) {
    const c = input[i];
    if (c === "'") {
      const end = input.indexOf("'", i + 1);
      const stop = end < 0 ? input.length : end;
      word += input.slice(i + 1, stop);
      started = true;
      i = stop;
    } else if (c === '"') {
      started = true;
      for (++i; i < input.length && input[i] !== '"'; ++i) {
        // Inside double quotes a backslash escapes only these; before any
        // other character it stays as written.
        if (input[i] === '\\' && i + 1 < input.length && '"\\$`'.includes(input[i + 1])) ++i;
        word += input[i];
      }
    } else if (c === '\\') {
      if (i + 1 < input.length) word += input[++i];
      started = true;
    } else if (/\s/.test(c)) {
      if (started) words.push(word);
      word = '';
      started = false;
    } else {
      word += c;
      started = true;
    }
  }
  if (started) words.push(word);
  return words;
}

// The options read, by every name they go by; each takes a value.
const VALUE_OPTIONS: Record<string, string> = {
  '-X': 'method', '--request': 'method',
  '-H': 'header', '--header': 'header',
  '--data-binary': 'binary',
  '-d': 'data', '--data': 'data', '--data-raw': 'data', '--data-ascii': 'data',
  '-F': 'form', '--form': 'form',
  '-u': 'user', '--user': 'user',
  '-b': 'cookie', '--cookie': 'cookie',
  '-A': 'agent', '--user-agent': 'agent',
  '-e': 'referer', '--referer': 'referer',
  '--url': 'url',
};

// Options of curl's own output and connection handling that take a value:
// the value is passed over with the option, so that `-o out.json` does not
// make "out.json" the URL.
const IGNORED_VALUE_OPTIONS = new Set([
  '-o', '--output', '-w', '--write-out', '-m', '--max-time', '--connect-timeout', '--retry', '-x', '--proxy',
  '-c', '--cookie-jar', '-D', '--dump-header', '--max-redirs', '--resolve', '--cacert', '--cert', '--key',
]);

// The option an argument names and the value it carries in the same word:
// "--request=PUT" in the long form, "-XPUT" in the short one.
function splitOption(word: string): { name: string; inline: string | null } {
  if (word.startsWith('--')) {
    const eq = word.indexOf('=');
    return eq < 0 ? { name: word, inline: null } : { name: word.slice(0, eq), inline: word.slice(eq + 1) };
  }
  if (word.length > 2 && VALUE_OPTIONS[word.slice(0, 2)]) return { name: word.slice(0, 2), inline: word.slice(2) };
  return { name: word, inline: null };
}

function headerValue(headers: CurlHeader[], name: string): string | null {
  const found = headers.find((h) => h.key.toLowerCase() === name.toLowerCase());
  return found ? found.value : null;
}

export function parseCurl(text: string): ParsedCurl {
  const words = shellWords(text);
  if (words[0] === 'curl') words.shift();
  let method: string | null = null;
  let url: string | null = null;
  let get = false;
  let insecure = false;
  let bodyFile: string | null = null;
  let auth: ParsedCurl['auth'] = null;
  const headers: CurlHeader[] = [];
  const data: string[] = [];
  const form: { kind: 'text'; key: string; value: string }[] = [];

  for (let i = 0; i < words.length; ++i) {
    const word = words[i];
    if (!word.startsWith('-')) {
      if (url === null) url = word;
      continue;
    }
    const { name, inline } = splitOption(word);
    const role = VALUE_OPTIONS[name];
    if (!role) {
      if (IGNORED_VALUE_OPTIONS.has(name) && inline === null) ++i;
      if (name === '-k' || name === '--insecure') insecure = true;
      else if (name === '-G' || name === '--get') get = true;
      continue;
    }
    const value = inline ?? words[++i];
    if (value === undefined) break;
    switch (role) {
      case 'method':
        method = value.toUpperCase();
        break;
      case 'header': {
        const colon = value.indexOf(':');
        if (colon >= 1) headers.push({ key: value.slice(0, colon).trim(), value: value.slice(colon + 1).trim(), enabled: true });
        break;
      }
      case 'binary':
        if (value.startsWith('@')) bodyFile = value.slice(1);
        else data.push(value);
        break;
      case 'data':
        data.push(value);
        break;
      case 'form': {
        const eq = value.indexOf('=');
        if (eq >= 0) form.push({ kind: 'text', key: value.slice(0, eq), value: value.slice(eq + 1).replace(/^@/, '') });
        break;
      }
      case 'user': {
        const colon = value.indexOf(':');
        auth = colon < 0
          ? { type: 'basic', username: value, password: '' }
          : { type: 'basic', username: value.slice(0, colon), password: value.slice(colon + 1) };
        break;
      }
      case 'cookie':
        headers.push({ key: 'Cookie', value, enabled: true });
        break;
      case 'agent':
        headers.push({ key: 'User-Agent', value, enabled: true });
        break;
      case 'referer':
        headers.push({ key: 'Referer', value, enabled: true });
        break;
      case 'url':
        url = value;
        break;
    }
  }

  let target = url ?? '';
  let body: CurlBody = { kind: 'none' };
  // With -G curl sends the data as the query of a GET, never as a body.
  const queryData = get && data.length > 0 && form.length === 0 && bodyFile === null;
  if (queryData) {
    const { query } = splitUrl(target);
    const joined = data.join('&');
    target = query === null ? `${target}?${joined}` : query === '' ? target + joined : `${target}&${joined}`;
  } else if (form.length > 0) {
    body = { kind: 'multipart', fields: form };
  } else if (bodyFile !== null) {
    body = { kind: 'file', path: bodyFile, contentType: headerValue(headers, 'Content-Type') ?? '' };
  } else if (data.length > 0) {
    const content = data.join('&');
    const trimmed = content.trim();
    const guessed = trimmed.startsWith('{') || trimmed.startsWith('[') ? 'application/json' : 'application/x-www-form-urlencoded';
    body = { kind: 'raw', content, contentType: headerValue(headers, 'Content-Type') ?? guessed };
  }
  const hasBody = body.kind !== 'none';
  return {
    method: method ?? (get ? 'GET' : hasBody ? 'POST' : 'GET'),
    url: target,
    headers: headers.length ? headers : [{ key: '', value: '', enabled: true }],
    body,
    auth,
    insecure,
  };
}

// The saved request's fields from a parsed command: the URL without its
// query, whose pairs become the query rows.
export function requestFields(parsed: ParsedCurl): Record<string, unknown> {
  const query = parsePairs(splitUrl(parsed.url).query);
  return {
    protocol: 'http',
    method: parsed.method,
    url: urlWithoutQuery(parsed.url),
    query,
    headers: parsed.headers,
    body: parsed.body,
    ...(parsed.auth ? { auth: parsed.auth } : {}),
    preScript: '',
    postScript: '',
  };
}
