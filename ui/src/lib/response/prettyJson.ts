// A JSON text re-indented by two spaces, straight into lines for the code
// view, checking as it goes that the text is JSON (RFC 8259). Numbers and
// strings keep the exact text they arrived with, so a large integer is never
// shown rounded; everything between the tokens is replaced by the layout.

const INDENTS: string[] = [''];
function indent(depth: number): string {
  while (INDENTS.length <= depth) INDENTS.push(INDENTS[INDENTS.length - 1] + '  ');
  return INDENTS[depth];
}

const enum Expect {
  Value,
  Key,
  Colon,
  After,
}

const QUOTE = 34;
const BACKSLASH = 92;
const OPEN_OBJECT = 123;
const CLOSE_OBJECT = 125;
const OPEN_ARRAY = 91;
const CLOSE_ARRAY = 93;
const COMMA = 44;
const COLON = 58;

function isSpace(c: number): boolean {
  return c === 32 || c === 10 || c === 13 || c === 9;
}
function isDigit(c: number): boolean {
  return c >= 48 && c <= 57;
}
function isHex(c: number): boolean {
  return isDigit(c) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102);
}

// The end of the string token that starts at `at` (a quote), or -1.
function stringEnd(text: string, at: number): number {
  for (let i = at + 1; i < text.length; ++i) {
    const c = text.charCodeAt(i);
    if (c === QUOTE) return i + 1;
    if (c < 32) return -1;
    if (c !== BACKSLASH) continue;
    const e = text.charCodeAt(++i);
    if (e === 117) {
      for (let k = 1; k <= 4; ++k) if (!isHex(text.charCodeAt(i + k))) return -1;
      i += 4;
    } else if (!(e === QUOTE || e === BACKSLASH || e === 47 || e === 98 || e === 102 || e === 110 || e === 114 || e === 116)) return -1;
  }
  return -1;
}

// The end of the number token that starts at `at`, or -1.
function numberEnd(text: string, at: number): number {
  let i = at;
  if (text.charCodeAt(i) === 45) ++i;
  if (text.charCodeAt(i) === 48) ++i;
  else if (isDigit(text.charCodeAt(i))) while (isDigit(text.charCodeAt(i))) ++i;
  else return -1;
  if (text.charCodeAt(i) === 46) {
    if (!isDigit(text.charCodeAt(++i))) return -1;
    while (isDigit(text.charCodeAt(i))) ++i;
  }
  const e = text.charCodeAt(i);
  if (e === 101 || e === 69) {
    const s = text.charCodeAt(++i);
    if (s === 43 || s === 45) ++i;
    if (!isDigit(text.charCodeAt(i))) return -1;
    while (isDigit(text.charCodeAt(i))) ++i;
  }
  return i;
}

function nextNonSpace(text: string, at: number): number {
  while (at < text.length && isSpace(text.charCodeAt(at))) ++at;
  return at;
}

// The lines of the re-indented text, or null when `text` is not JSON.
export function prettyJsonLines(text: string): string[] | null {
  const lines: string[] = [];
  const closers: number[] = [];
  let line = '';
  let expect = Expect.Value;
  let i = nextNonSpace(text, 0);
  while (i < text.length) {
    const c = text.charCodeAt(i);
    switch (expect) {
      case Expect.Key: {
        if (c !== QUOTE) return null;
        const end = stringEnd(text, i);
        if (end < 0) return null;
        line += text.slice(i, end);
        i = end;
        expect = Expect.Colon;
        break;
      }
      case Expect.Colon:
        if (c !== COLON) return null;
        line += ': ';
        ++i;
        expect = Expect.Value;
        break;
      case Expect.After:
        if (closers.length === 0) return null;
        if (c === COMMA) {
          lines.push(line + ',');
          line = indent(closers.length);
          expect = closers[closers.length - 1] === CLOSE_OBJECT ? Expect.Key : Expect.Value;
          ++i;
        } else if (c === closers[closers.length - 1]) {
          lines.push(line);
          closers.pop();
          line = indent(closers.length) + String.fromCharCode(c);
          ++i;
        } else return null;
        break;
      case Expect.Value: {
        if (c === OPEN_OBJECT || c === OPEN_ARRAY) {
          const closer = c === OPEN_OBJECT ? CLOSE_OBJECT : CLOSE_ARRAY;
          const next = nextNonSpace(text, i + 1);
          if (text.charCodeAt(next) === closer) {
            line += c === OPEN_OBJECT ? '{}' : '[]';
            i = next + 1;
            expect = Expect.After;
            break;
          }
          lines.push(line + String.fromCharCode(c));
          closers.push(closer);
          line = indent(closers.length);
          i = next;
          expect = c === OPEN_OBJECT ? Expect.Key : Expect.Value;
          continue;
        }
        let end = -1;
        if (c === QUOTE) end = stringEnd(text, i);
        else if (c === 45 || isDigit(c)) end = numberEnd(text, i);
        else if (text.startsWith('true', i)) end = i + 4;
        else if (text.startsWith('false', i)) end = i + 5;
        else if (text.startsWith('null', i)) end = i + 4;
        if (end < 0) return null;
        line += text.slice(i, end);
        i = end;
        expect = Expect.After;
        break;
      }
    }
    i = nextNonSpace(text, i);
  }
  if (expect !== Expect.After || closers.length > 0) return null;
  lines.push(line);
  return lines;
}
