// The cookies a response set, read from the raw Set-Cookie texts for the
// Cookies view (RFC 6265 §5.2 attribute names, case-insensitive).

import type { HttpResponseData } from './types';

export interface CookieRow {
  name: string;
  value: string;
  where: string; // "Domain / Path"
  expires: string;
  flags: string[];
  redirectFrom: string | null; // the URL of the redirect that set it
}

interface ParsedCookie {
  name: string;
  value: string;
  domain: string | null;
  path: string | null;
  expires: string | null;
  maxAge: number | null;
  secure: boolean;
  httpOnly: boolean;
  sameSite: string | null;
  partitioned: boolean;
}

export function parseSetCookie(header: string): ParsedCookie | null {
  const [pair, ...attributes] = header.split(';');
  const eq = pair.indexOf('=');
  if (eq < 0) return null;
  const name = pair.slice(0, eq).trim();
  if (name === '') return null;
  const cookie: ParsedCookie = {
    name, value: pair.slice(eq + 1).trim(), domain: null, path: null, expires: null, maxAge: null,
    secure: false, httpOnly: false, sameSite: null, partitioned: false,
  };
  for (const attribute of attributes) {
    const at = attribute.indexOf('=');
    const key = (at < 0 ? attribute : attribute.slice(0, at)).trim().toLowerCase();
    const value = at < 0 ? '' : attribute.slice(at + 1).trim();
    switch (key) {
      case 'domain':
        cookie.domain = value.replace(/^\./, '');
        break;
      case 'path':
        cookie.path = value;
        break;
      case 'expires':
        cookie.expires = value;
        break;
      case 'max-age':
        if (/^-?\d+$/.test(value)) cookie.maxAge = Number(value);
        break;
      case 'secure':
        cookie.secure = true;
        break;
      case 'httponly':
        cookie.httpOnly = true;
        break;
      case 'samesite':
        cookie.sameSite = value;
        break;
      case 'partitioned':
        cookie.partitioned = true;
        break;
    }
  }
  return cookie;
}

function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return '';
  }
}

function deletes(cookie: ParsedCookie, nowMs: number): boolean {
  if (cookie.maxAge !== null) return cookie.maxAge <= 0;
  if (cookie.expires === null) return false;
  const at = Date.parse(cookie.expires);
  return !Number.isNaN(at) && at <= nowMs;
}

export interface CookieList {
  rows: CookieRow[];
  olderEntry: boolean; // read from the final response's headers only
}

export function cookieRows(response: HttpResponseData, nowMs: number): CookieList {
  const olderEntry = !response.setCookies;
  const sources = response.setCookies
    ?? response.headers.filter((h) => h.key.toLowerCase() === 'set-cookie').map((h) => ({ url: response.finalUrl, header: h.value }));
  const rows: CookieRow[] = [];
  for (const source of sources) {
    const cookie = parseSetCookie(source.header);
    if (!cookie) continue;
    const host = cookie.domain || hostOf(source.url) || hostOf(response.finalUrl);
    const expires = deletes(cookie, nowMs)
      ? 'Deletes'
      : cookie.maxAge !== null
        ? `Max-Age ${cookie.maxAge} s`
        : (cookie.expires ?? 'Session');
    const flags: string[] = [];
    if (cookie.secure) flags.push('Secure');
    if (cookie.httpOnly) flags.push('HttpOnly');
    if (cookie.partitioned) flags.push('Partitioned');
    if (cookie.sameSite) flags.push(cookie.sameSite);
    const viaRedirect = !olderEntry && source.url !== response.finalUrl;
    rows.push({ name: cookie.name, value: cookie.value, where: `${host}${cookie.path ?? ''}`, expires, flags, redirectFrom: viaRedirect ? source.url : null });
  }
  return { rows, olderEntry };
}

export function cookieCount(response: HttpResponseData): number {
  return cookieRows(response, Date.now()).rows.length;
}
