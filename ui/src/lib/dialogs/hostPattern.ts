// Host patterns of the registered client certificates: an exact host or a
// "*.suffix" wildcard, either with an optional port. The certificates
// dialog validates with these, the request editor shows which entry applies.

export interface HostPattern {
  // The exact host, or the suffix with its leading dot for a wildcard.
  host: string;
  wildcard: boolean;
  port: number | null;
}

export function parseHostPattern(text: string): HostPattern | null {
  let rest = text.trim().toLowerCase();
  if (rest === '') return null;
  let port: number | null = null;
  const colon = rest.lastIndexOf(':');
  if (colon >= 0 && colon > rest.lastIndexOf(']')) {
    const digits = rest.slice(colon + 1);
    if (!/^[0-9]+$/.test(digits)) return null;
    port = Number(digits);
    if (port > 65535) return null;
    rest = rest.slice(0, colon);
  }
  if (rest.startsWith('[') && rest.endsWith(']')) rest = rest.slice(1, -1);
  if (rest === '') return null;
  if (rest.startsWith('*.')) {
    const suffix = rest.slice(2);
    if (suffix === '' || suffix.includes('*')) return null;
    return { host: '.' + suffix, wildcard: true, port };
  }
  if (rest.includes('*')) return null;
  return { host: rest, wildcard: false, port };
}

// The reason a host field cannot be saved, or null when it can.
export function hostError(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '') return 'Enter a host, e.g. api.example.com';
  if (trimmed.includes('://')) return 'Host only — drop the scheme';
  if (trimmed.includes('/')) return 'Host only — drop the path';
  if (trimmed === '*' || trimmed === '*.') return 'A blanket * would apply this certificate to every server';
  if (!parseHostPattern(trimmed)) return 'Not a valid host or *.suffix pattern';
  return null;
}

const DEFAULT_PORTS: Record<string, number> = { 'http:': 80, 'ws:': 80, 'https:': 443, 'wss:': 443 };

// The host and port a URL reaches; a URL without a scheme is read as https.
export function urlHostPort(url: string): { host: string; port: number } | null {
  const text = url.trim();
  let parsed: URL;
  try {
    parsed = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : 'https://' + text);
  } catch {
    return null;
  }
  let host = parsed.hostname.toLowerCase();
  if (host.startsWith('[') && host.endsWith(']')) host = host.slice(1, -1);
  if (host === '') return null;
  const port = parsed.port !== '' ? Number(parsed.port) : DEFAULT_PORTS[parsed.protocol];
  if (port === undefined) return null;
  return { host, port };
}

// 4 exact with port, 3 exact, 2 wildcard with port, 1 wildcard; 0 no match.
export function matchScore(pattern: HostPattern, host: string, port: number): number {
  if (pattern.port !== null && pattern.port !== port) return 0;
  const hit = pattern.wildcard ? host.length > pattern.host.length && host.endsWith(pattern.host) : host === pattern.host;
  if (!hit) return 0;
  return (pattern.wildcard ? 1 : 3) + (pattern.port !== null ? 1 : 0);
}

export interface HostEntryLike {
  host: string;
  enabled: boolean;
}

// The index of the entry that applies to `url`, or -1: the highest score
// among enabled entries, ties to the longer host text, an earlier entry
// kept unless a later one is strictly better.
export function bestEntry(entries: readonly HostEntryLike[], url: string): number {
  const target = urlHostPort(url);
  if (!target) return -1;
  let best = -1;
  let bestScore = 0;
  let bestLength = 0;
  entries.forEach((entry, i) => {
    if (!entry.enabled) return;
    const pattern = parseHostPattern(entry.host);
    if (!pattern) return;
    const score = matchScore(pattern, target.host, target.port);
    if (score === 0) return;
    const length = entry.host.trim().length;
    if (score > bestScore || (score === bestScore && length > bestLength)) {
      best = i;
      bestScore = score;
      bestLength = length;
    }
  });
  return best;
}
