// Body helpers: content types from file extensions, the editor language a
// content type asks for, and JSON re-indentation.

const CONTENT_TYPES: Record<string, string> = {
  txt: 'text/plain',
  csv: 'text/csv',
  html: 'text/html',
  htm: 'text/html',
  css: 'text/css',
  md: 'text/markdown',
  js: 'text/javascript',
  mjs: 'text/javascript',
  json: 'application/json',
  xml: 'application/xml',
  yaml: 'application/yaml',
  yml: 'application/yaml',
  pdf: 'application/pdf',
  zip: 'application/zip',
  gz: 'application/gzip',
  tar: 'application/x-tar',
  wasm: 'application/wasm',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  ico: 'image/vnd.microsoft.icon',
  bmp: 'image/bmp',
  avif: 'image/avif',
  tif: 'image/tiff',
  tiff: 'image/tiff',
  mp3: 'audio/mpeg',
  wav: 'audio/wav',
  ogg: 'audio/ogg',
  oga: 'audio/ogg',
  flac: 'audio/flac',
  m4a: 'audio/mp4',
  aac: 'audio/aac',
  opus: 'audio/opus',
  weba: 'audio/webm',
  woff: 'font/woff',
  woff2: 'font/woff2',
  ttf: 'font/ttf',
  otf: 'font/otf',
};

export function contentTypeForPath(path: string): string | null {
  const name = path.split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return null;
  return CONTENT_TYPES[name.slice(dot + 1).toLowerCase()] ?? null;
}

// The content type after choosing a file: filled when empty or when the
// extension is known.
export function contentTypeAfterChoosing(current: string, path: string): string {
  const known = contentTypeForPath(path);
  if (known) return known;
  return current;
}

export type Language = 'json' | 'xml' | 'html' | 'javascript' | 'text';

export function languageFor(contentType: string): Language {
  const t = contentType.toLowerCase();
  if (t.includes('json')) return 'json';
  if (t.includes('xml')) return 'xml';
  if (t.includes('html')) return 'html';
  if (t.includes('javascript')) return 'javascript';
  return 'text';
}

// Two-space re-indentation; null when the text does not parse.
export function beautifyJson(text: string): string | null {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return null;
  }
}

// The GraphQL variables warning: shown while the text is not blank, holds
// no reference and does not parse.
export function graphqlVariablesInvalid(text: string): boolean {
  if (text.trim() === '' || text.includes('{{')) return false;
  return beautifyJson(text) === null;
}

export function isPkcs12(path: string): boolean {
  return /\.(p12|pfx)$/i.test(path.trim());
}
