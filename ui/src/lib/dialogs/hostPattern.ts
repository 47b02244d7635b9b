// Host patterns of the registered client certificates: an exact host or a
// "*.suffix" wildcard, either with an optional port. The certificates
// dialog validates the host fields with these; which entry applies to a
// request is the core's to say (see editor/registered.ts).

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
