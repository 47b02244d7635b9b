// The MCP command's arguments as one line of text: split at white space,
// with single or double quotes grouping a piece and left out of it. An
// argument shown back that is empty or holds white space or quotes is
// written as a JSON string, so splitting what is shown gives the same list.

const SPACE = /\s/;

// A double-quoted piece read as a JSON string when it is one, so that the
// escapes `joinArgs` writes come back; `end` is the index after the closing
// quote, or the text's length when the quote is never closed.
function doubleQuoted(text: string, start: number): { value: string; end: number } {
  let at = start + 1;
  let escaped = false;
  for (; at < text.length; at++) {
    const c = text[at];
    if (escaped) escaped = false;
    else if (c === '\\') escaped = true;
    else if (c === '"') break;
  }
  const closed = at < text.length;
  const inner = text.slice(start + 1, at);
  if (closed) {
    try {
      return { value: JSON.parse(text.slice(start, at + 1)) as string, end: at + 1 };
    } catch {
      return { value: inner, end: at + 1 };
    }
  }
  return { value: inner, end: at };
}

export function splitArgs(text: string): string[] {
  const args: string[] = [];
  let current = '';
  let inPiece = false;
  let at = 0;
  while (at < text.length) {
    const c = text[at];
    if (SPACE.test(c)) {
      if (inPiece) args.push(current);
      current = '';
      inPiece = false;
      at++;
    } else if (c === '"') {
      const piece = doubleQuoted(text, at);
      current += piece.value;
      inPiece = true;
      at = piece.end;
    } else if (c === "'") {
      const close = text.indexOf("'", at + 1);
      const end = close < 0 ? text.length : close;
      current += text.slice(at + 1, end);
      inPiece = true;
      at = close < 0 ? text.length : close + 1;
    } else {
      current += c;
      inPiece = true;
      at++;
    }
  }
  if (inPiece) args.push(current);
  return args;
}

export function joinArgs(args: readonly string[]): string {
  return args.map((a) => (a === '' || /[\s"']/.test(a) ? JSON.stringify(a) : a)).join(' ');
}
