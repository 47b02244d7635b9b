// Data files of the folder runner: one iteration per row of a CSV or JSON
// file, each column header or JSON key a variable for that iteration.

export type DataRow = Record<string, string>;

export type DataFileResult = { rows: DataRow[] } | { error: string };

// A picked file arrives whole inside one bridge answer and every row
// becomes an iteration of page state; beyond these the window would stall.
export const MAX_DATA_FILE_BYTES = 50 * 1024 * 1024;
export const MAX_DATA_ROWS = 100_000;

const JSON_SHAPE_ERROR = 'JSON data file must be an array of objects';

function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; ++i) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff) {
      bytes += 4;
      ++i;
    } else bytes += 3;
  }
  return bytes;
}

function mebibytes(bytes: number): string {
  return `${(bytes / (1024 * 1024)).toFixed(1)} MiB`;
}

function tooManyRows(): { error: string } {
  return { error: `Data file has more than ${MAX_DATA_ROWS.toLocaleString('en-US')} rows; split it into smaller files` };
}

export function isJsonDataFile(path: string, content: string): boolean {
  return path.toLowerCase().endsWith('.json') || content.trimStart().startsWith('[');
}

function text(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

function jsonRows(content: string): DataFileResult {
  let parsed: unknown;
  try {
    parsed = JSON.parse(content);
  } catch (error) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
  if (!Array.isArray(parsed) || parsed.some((o) => o === null || typeof o !== 'object' || Array.isArray(o)))
    return { error: JSON_SHAPE_ERROR };
  if (parsed.length > MAX_DATA_ROWS) return tooManyRows();
  // Every key of any object is a column; an object without it gets "".
  const keys = new Set<string>();
  for (const object of parsed) for (const key of Object.keys(object)) keys.add(key);
  return {
    rows: parsed.map((object: Record<string, unknown>) => {
      const row: DataRow = {};
      for (const key of keys) row[key] = text(object[key]);
      return row;
    }),
  };
}

// Fields split at commas outside double quotes; "" inside quotes is one ".
export function csvFields(line: string): string[] {
  const fields: string[] = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < line.length; ++i) {
    const c = line[i];
    if (c === '"') {
      if (quoted && line[i + 1] === '"') {
        field += '"';
        ++i;
      } else quoted = !quoted;
    } else if (c === ',' && !quoted) {
      fields.push(field.trim());
      field = '';
    } else field += c;
  }
  fields.push(field.trim());
  return fields;
}

function csvRows(content: string): DataFileResult {
  const lines = content.split(/\r?\n/).filter((l) => l.trim() !== '');
  if (lines.length < 2) return { rows: [] };
  if (lines.length - 1 > MAX_DATA_ROWS) return tooManyRows();
  const header = csvFields(lines[0]);
  return {
    rows: lines.slice(1).map((line) => {
      const fields = csvFields(line);
      const row: DataRow = {};
      header.forEach((name, i) => {
        if (name !== '') row[name] = fields[i] ?? '';
      });
      return row;
    }),
  };
}

export function parseDataFile(path: string, content: string): DataFileResult {
  const bytes = utf8Length(content);
  if (bytes > MAX_DATA_FILE_BYTES)
    return { error: `Data file is too large (${mebibytes(bytes)}); the limit is ${mebibytes(MAX_DATA_FILE_BYTES)}` };
  return isJsonDataFile(path, content) ? jsonRows(content) : csvRows(content);
}
