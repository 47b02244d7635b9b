// Which registered host certificate applies to a URL: the most specific
// enabled entry (exact host with port, exact host, wildcard with port,
// wildcard), ties going to the longer pattern, then the earlier entry.

import { findReferences, type ScopeEntry } from './refs';
import type { Tls } from './model';

export interface HostCert {
  id?: string;
  host: string;
  enabled?: boolean;
  tls: Partial<Tls>;
}

interface Pattern {
  host: string;
  suffix: boolean;
  port: number | null;
}

export function parsePattern(text: string): Pattern | null {
  let p = text.trim().toLowerCase();
  if (p === '') return null;
  let port: number | null = null;
  const colon = p.lastIndexOf(':');
  if (colon > p.lastIndexOf(']')) {
    const digits = p.slice(colon + 1);
    if (!/^\d+$/.test(digits)) return null;
    port = Number(digits);
    if (port > 65535) return null;
    p = p.slice(0, colon);
  }
  if (p.startsWith('[') && p.endsWith(']')) p = p.slice(1, -1);
  if (p === '') return null;
  if (p.startsWith('*.')) {
    const rest = p.slice(1);
    if (rest === '.' || rest.includes('*')) return null;
    return { host: rest, suffix: true, port };
  }
  if (p.includes('*')) return null;
  return { host: p, suffix: false, port };
}

const DEFAULT_PORTS: Record<string, number> = { 'http:': 80, 'ws:': 80, 'https:': 443, 'wss:': 443 };

export function hostAndPort(url: string): { host: string; port: number | null } | null {
  const text = /^[a-z][a-z0-9+.-]*:\/\//i.test(url.trim()) ? url.trim() : 'https://' + url.trim();
  try {
    const u = new URL(text);
    const host = u.hostname.replace(/^\[|\]$/g, '').toLowerCase();
    if (!host) return null;
    return { host, port: u.port ? Number(u.port) : (DEFAULT_PORTS[u.protocol] ?? null) };
  } catch {
    return null;
  }
}

function score(p: Pattern, host: string, port: number | null): number {
  if (p.port !== null && p.port !== port) return 0;
  if (p.suffix ? host.length > p.host.length && host.endsWith(p.host) : host === p.host) return (p.suffix ? 1 : 3) + (p.port !== null ? 1 : 0);
  return 0;
}

export function bestMatch(entries: HostCert[], url: string): HostCert | null {
  const target = hostAndPort(url);
  if (!target) return null;
  let best: HostCert | null = null;
  let bestScore = 0;
  let bestLength = 0;
  for (const entry of entries) {
    if (entry.enabled === false) continue;
    const p = parsePattern(entry.host);
    if (!p) continue;
    const s = score(p, target.host, target.port);
    if (s === 0) continue;
    const length = entry.host.trim().length;
    if (s > bestScore || (s === bestScore && length > bestLength)) {
      best = entry;
      bestScore = s;
      bestLength = length;
    }
  }
  return best;
}

// The URL with its references replaced by the values in scope; secret and
// scripted values are not known here and leave the reference.
export function substituteKnown(text: string, scope: Map<string, ScopeEntry>): string {
  let out = '';
  let at = 0;
  for (const ref of findReferences(text)) {
    const entry = scope.get(ref.name);
    out += text.slice(at, ref.from) + (entry && !entry.secret && !entry.script ? entry.value : text.slice(ref.from, ref.to));
    at = ref.to;
  }
  return out + text.slice(at);
}
