// Release notes: plain text with a small markup, read into blocks of inline
// pieces. The view renders every piece as text, so nothing in the notes can
// become markup of the page.

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'code'; text: string }
  | { kind: 'bold'; text: string }
  | { kind: 'italic'; text: string };

export type Block = { kind: 'paragraph'; inline: Inline[] } | { kind: 'list'; items: Inline[][] };

const ITEM = /^ {0,3}[-*] (.*)$/;

export function parseNotes(source: string): Block[] {
  const blocks: Block[] = [];
  let paragraph: string[] = [];
  let items: string[][] = [];
  const flushParagraph = () => {
    if (paragraph.length) blocks.push({ kind: 'paragraph', inline: parseInline(paragraph.join(' ')) });
    paragraph = [];
  };
  const flushList = () => {
    if (items.length) blocks.push({ kind: 'list', items: items.map((lines) => parseInline(lines.join(' '))) });
    items = [];
  };
  for (const raw of source.replace(/\r\n?/g, '\n').split('\n')) {
    if (raw.trim() === '') {
      flushParagraph();
      flushList();
      continue;
    }
    const item = ITEM.exec(raw);
    if (item) {
      flushParagraph();
      items.push([item[1].trim()]);
    } else if (items.length && /^\s/.test(raw)) {
      items[items.length - 1].push(raw.trim());
    } else {
      flushList();
      paragraph.push(raw.trim());
    }
  }
  flushParagraph();
  flushList();
  return blocks;
}

const WORD = /[\p{L}\p{N}]/u;

function closes(text: string, from: number, marker: string): number {
  const at = text.indexOf(marker, from);
  return at > from ? at : -1;
}

export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let plain = '';
  const push = (piece: Inline) => {
    if (plain) out.push({ kind: 'text', text: plain });
    plain = '';
    out.push(piece);
  };
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === '`') {
      const end = closes(text, i + 1, '`');
      if (end > 0) {
        push({ kind: 'code', text: text.slice(i + 1, end) });
        i = end + 1;
        continue;
      }
    } else if (c === '*' && text[i + 1] === '*') {
      const end = closes(text, i + 2, '**');
      if (end > 0) {
        push({ kind: 'bold', text: text.slice(i + 2, end) });
        i = end + 2;
        continue;
      }
    } else if (c === '*') {
      // Single asterisks mark italics only where they do not touch a
      // letter, digit or another asterisk on their outer side, nor an
      // asterisk on the inner side: "2*3*4" stays as written.
      const before = text[i - 1] ?? '';
      const after = text[i + 1] ?? '';
      if (!WORD.test(before) && before !== '*' && after !== '*' && after !== '' && !/\s/.test(after)) {
        let end = text.indexOf('*', i + 1);
        while (end > 0) {
          const next = text[end + 1] ?? '';
          const inner = text[end - 1];
          if (!WORD.test(next) && next !== '*' && inner !== '*' && !/\s/.test(inner)) break;
          end = text.indexOf('*', end + 1);
        }
        if (end > i + 1) {
          push({ kind: 'italic', text: text.slice(i + 1, end) });
          i = end + 1;
          continue;
        }
      }
    } else if (c === '[') {
      const link = /^\[([^\]]*)\]\((?:[^()\s]|\([^()\s]*\))*\)/.exec(text.slice(i));
      if (link) {
        plain += link[1];
        i += link[0].length;
        continue;
      }
    }
    plain += c;
    i += 1;
  }
  if (plain) out.push({ kind: 'text', text: plain });
  return out;
}
