// How a response reads in the window: sizes, durations, status classes,
// error hints, the download name and the timing breakdown.

import type { HttpResponseData, Timings } from './types';

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(2)} MB`;
}

// The sending view's clock: "4.2 s" under a minute, then "1:05".
export function elapsedText(ms: number): string {
  if (ms < 60000) return `${(Math.max(0, ms) / 1000).toFixed(1)} s`;
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// A phase's duration in the timing breakdown.
export function durationText(ms: number): string {
  if (ms >= 1000) return `${(ms / 1000).toFixed(2)} s`;
  if (ms >= 100) return `${Math.round(ms)} ms`;
  if (ms >= 10) return `${ms.toFixed(1)} ms`;
  return `${ms.toFixed(2)} ms`;
}

export type StatusClass = 'success' | 'redirect' | 'error' | 'none';

export function statusClass(status: number | null | undefined): StatusClass {
  if (status === null || status === undefined) return 'none';
  if (status >= 400) return 'error';
  if (status >= 300) return 'redirect';
  if (status >= 200) return 'success';
  return 'none';
}

export type HintAction = 'environment' | 'requestSettings' | 'certificates';

interface HintRow {
  prefix: string;
  hint: string;
  action?: HintAction;
}

const EXAMPLE_URL = 'https://api.example.com/users';

// The first row whose prefix starts the headline wins; case counts.
const HINTS: HintRow[] = [
  { prefix: 'Connection refused', hint: 'Is the server running, and listening on this port? A local mock needs to be started first.' },
  {
    prefix: 'Host not found',
    hint: 'Check the host name for typos. If it comes from a variable such as {{baseUrl}}, check that the right environment is selected.',
    action: 'environment',
  },
  {
    prefix: 'Timed out',
    hint: "The server is slow or unreachable. You can raise this request's timeout in its Settings tab, or the default in Settings.",
    action: 'requestSettings',
  },
  {
    prefix: 'Untrusted certificate',
    hint: "For a self-signed or internal certificate, add its CA under Certificates (or in this request's Cert tab).",
    action: 'certificates',
  },
  { prefix: 'Expired certificate', hint: "The server's certificate is past its expiry date and needs renewing on the server." },
  {
    prefix: 'Certificate is for a different host',
    hint: 'Use a host name the certificate was issued for, for example localhost rather than 127.0.0.1.',
  },
  {
    prefix: 'Client certificate required',
    hint: "This server wants mutual TLS. Add a client certificate for this host under Certificates, or in this request's Cert tab.",
    action: 'certificates',
  },
  { prefix: 'TLS handshake failed', hint: "Is the server speaking HTTPS on this port? If it's plain HTTP, use http:// instead." },
  {
    prefix: 'Connection reset',
    hint: 'The server dropped the connection. Check its logs, and whether it expects HTTPS instead of HTTP (or the reverse).',
  },
  {
    prefix: 'Unresolved variable',
    hint: 'Pick an environment that defines it, or add it to the active environment (or to Globals or a folder\'s variables).',
    action: 'environment',
  },
  { prefix: 'invalid URL', hint: `Check the URL for typos: it needs a scheme and host, such as ${EXAMPLE_URL}.` },
];

export const HINT_ACTION_LABELS: Record<HintAction, string> = {
  environment: 'Switch environment',
  requestSettings: 'Request settings',
  certificates: 'Certificates…',
};

export interface ErrorView {
  headline: string;
  detail: string;
  hint: string | null;
  action: HintAction | null;
}

export function errorView(text: string): ErrorView {
  const blank = /\n[ \t]*\n/.exec(text);
  const headline = (blank ? text.slice(0, blank.index) : text).trim();
  const detail = blank ? text.slice(blank.index + blank[0].length).replace(/\s+$/, '') : '';
  const row = HINTS.find((r) => headline.startsWith(r.prefix));
  return { headline, detail, hint: row?.hint ?? null, action: row?.action ?? null };
}

// "{name}-response.{ext}" from the request name and the content type.
export function downloadName(requestName: string, contentType: string | null | undefined): string {
  const base = requestName.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '') || 'response';
  const type = (contentType ?? '').toLowerCase();
  const ext = type.includes('json') ? 'json' : type.includes('html') ? 'html' : type.includes('xml') ? 'xml' : 'txt';
  return `${base}-response.${ext}`;
}

export type BodyLanguage = 'json' | 'html' | 'xml' | 'text';

export function bodyLanguage(contentType: string | null | undefined): BodyLanguage {
  const type = (contentType ?? '').toLowerCase();
  if (type.includes('json')) return 'json';
  if (type.includes('html')) return 'html';
  if (type.includes('xml')) return 'xml';
  return 'text';
}

export function binaryPlaceholder(response: HttpResponseData): string {
  return `[binary body — ${response.sizeBytes} bytes, base64 omitted]`;
}

export interface TimingRow {
  label: string;
  ms: number;
  left: number; // per cent of the total
  width: number; // per cent of the total
}

// Any phase that took time stays visible as a sliver.
const MIN_BAR_PERCENT = 0.6;

export function timingRows(timings: Timings, https: boolean): TimingRow[] {
  const phases: [string, number][] = [
    ['DNS lookup', timings.dnsMs],
    [https ? 'Connect (TCP + TLS)' : 'Connect (TCP)', timings.connectMs],
    ['Waiting (TTFB)', timings.waitingMs],
    ['Download', timings.downloadMs],
  ];
  const total = timings.totalMs > 0 ? timings.totalMs : 1;
  let before = 0;
  return phases.map(([label, ms]) => {
    const share = (ms / total) * 100;
    const row = { label, ms, left: (before / total) * 100, width: ms > 0 ? Math.max(MIN_BAR_PERCENT, share) : 0 };
    before += ms;
    return row;
  });
}

export function timingNote(timings: Timings, redirects: number): string {
  let note = '';
  if (timings.connections === 0) note = 'Reused an open connection, so there was no DNS lookup or connect.';
  else if (redirects > 0)
    note = `Across ${redirects + 1} requests (${redirects} ${redirects === 1 ? 'redirect' : 'redirects'}): DNS and connect are summed; the rest of the hops' time is in Waiting.`;
  else if (timings.dnsMs === 0) note = 'No DNS lookup: the host is an IP address.';
  const headersAt = durationText(Math.max(0, timings.totalMs - timings.downloadMs));
  return `${note}${note ? ' ' : ''}The response bar shows the time to the response headers (${headersAt}); Total adds the download.`;
}

export function isBinary(response: HttpResponseData): boolean {
  return response.bodyBase64 !== null && response.bodyBase64 !== undefined;
}
