// What the agents panel says about the store's records: the status-bar
// indicator, the connected agents, activity lines and approval cards.
// Pure, so the wording is checked without a window.

import { plural } from '../frame/format';
import type { AgentLogEntry, BrokerStatus, Grant, LiveSession, PendingApproval, Placement } from './types';

export type Section = 'activity' | 'secrets' | 'writes' | 'connect';

const PHRASES: Record<Placement, string> = {
  auth: 'auth',
  header: 'a header',
  query: 'the query string',
  path: 'the URL path',
  body: 'the body',
  tls: 'the TLS handshake',
  host: 'the host',
};

export function placementPhrase(p: Placement): string {
  return PHRASES[p] ?? p;
}

export interface Indicator {
  kind: 'off' | 'approval' | 'connected' | 'idle';
  label: string;
  tooltip: string;
}

// Access off outranks waiting approvals, which outrank connected agents. An
// unknown status counts as on, as the switch does.
export function indicator(status: BrokerStatus | null, pending: number): Indicator {
  if (status && !status.enabled)
    return { kind: 'off', label: 'Agents off', tooltip: 'Agent access is off: no AI agent can connect' };
  if (pending > 0)
    return {
      kind: 'approval',
      label: `Approval needed (${pending})`,
      tooltip: `${pending} agent ${pending === 1 ? 'request' : 'requests'} waiting for your approval to use secrets`,
    };
  const live = status?.live.length ?? 0;
  if (live > 0)
    return {
      kind: 'connected',
      label: ' Agent connected' + (live > 1 ? ` (${live})` : ''),
      tooltip: `${live} AI ${live === 1 ? 'agent' : 'agents'} connected through Quoll`,
    };
  return { kind: 'idle', label: 'Connect MCP', tooltip: 'Connect MCP (MCP server)' };
}

// The section an opened Agents tab shows.
export function chooseSection(asked: Section | null, pending: number, current: Section | null, connected: boolean): Section {
  if (asked) return asked;
  if (pending > 0) return 'secrets';
  if (current) return current;
  return connected ? 'activity' : 'connect';
}

export function accessOn(status: BrokerStatus | null): boolean {
  return !status || status.enabled;
}

// Live sessions are listed only while access is on, whatever the store
// still holds from before the switch.
export function shownSessions(status: BrokerStatus | null): LiveSession[] {
  return accessOn(status) ? (status?.live ?? []) : [];
}

export function connectedNote(status: BrokerStatus | null): string {
  if (!accessOn(status)) return 'No AI agent can connect, even when Quoll is closed.';
  if (!status || status.listening) return 'Agents connected through Quoll can read and run this workspace.';
  const where = status.supported ? 'while the in-app broker is unavailable' : 'on this OS';
  return `Agents connect directly ${where}, so live connections aren't shown here. Their calls appear under Activity.`;
}

// Agents seen running outside the window recently.
export const HEADLESS_WINDOW_MS = 15 * 60 * 1000;

export interface HeadlessAgent {
  client: string;
  lastMs: number;
}

// One row per client with a headless entry in the window, newest call first.
export function headlessAgents(feed: AgentLogEntry[], nowMs: number): HeadlessAgent[] {
  const last = new Map<string, number>();
  for (const e of feed) {
    if (e.transport !== 'headless' || nowMs - e.tsMs > HEADLESS_WINDOW_MS) continue;
    if ((last.get(e.client) ?? -Infinity) < e.tsMs) last.set(e.client, e.tsMs);
  }
  return [...last].map(([client, lastMs]) => ({ client, lastMs })).sort((a, b) => b.lastMs - a.lastMs);
}

export function resultText(e: AgentLogEntry): string {
  if (e.tool === 'disconnect') return 'ended';
  if (e.outcome === 'denied') return 'denied';
  if (e.status !== undefined && e.status !== null) return String(e.status);
  return e.outcome;
}

export function targetText(e: AgentLogEntry): string {
  if (e.url) return `${e.method ?? ''} ${e.url}`.trim();
  return e.path ?? '';
}

export function metaLine(e: AgentLogEntry): string {
  const parts = [e.client, e.transport === 'headless' ? 'headless' : 'via Quoll', `${e.durationMs} ms`];
  if ((e.redactedVars ?? 0) > 0) parts.push(`${plural(e.redactedVars!, 'secret', 'secrets')} withheld`);
  if (e.redactedAuth) parts.push('stored auth withheld');
  if (e.redactedTls) parts.push('client key withheld');
  if (e.secretsSent?.length) parts.push(`sent ${e.secretsSent.join(', ')}`);
  if (e.needsApproval) parts.push('needs approval');
  if (e.writeDecision) parts.push(`write ${e.writeDecision}`);
  if (e.captured?.length) parts.push(`saved ${e.captured.join(', ')}`);
  return parts.join(' · ');
}

// A refused write of a saved request can be allowed for good from its entry.
export function offersAlwaysAllow(e: AgentLogEntry): boolean {
  return e.tool === 'run_request' && e.outcome === 'denied' && e.writeDecision === 'refused' && !!e.path;
}

export function cardSubtitle(p: PendingApproval): string {
  let text = `${p.name} · ${p.path}`;
  if (p.environment) text += ` · ${p.environment}`;
  if (p.attempts > 1) text += ` · tried ${p.attempts}×`;
  return text;
}

export interface UseLine {
  text: string;
  risky: boolean;
  allowed: boolean; // no grant is needed for it
}

export function useLines(p: PendingApproval): UseLine[] {
  return p.uses.map((u) => {
    const grant: Grant | undefined = p.grants.find((g) => g.reference === u.reference && g.placement === u.placement);
    return { text: `${u.label} in ${placementPhrase(u.placement)}`, risky: !!grant?.risky, allowed: !grant };
  });
}

export function needsRiskConsent(p: PendingApproval): boolean {
  return p.grants.some((g) => g.risky);
}

export function placementsText(placements: Placement[]): string {
  return placements.map(placementPhrase).join(', ');
}

// "Mar 4, 2026, 3:05 PM" in the page's locale.
export function mediumDate(ms: number): string {
  return new Date(ms).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

// The method's colour token, as the sidebar colours it.
export function methodColor(method: string): string {
  const token: Record<string, string> = { GET: 'm-get', POST: 'm-post', PUT: 'm-put', PATCH: 'm-patch', DELETE: 'm-del' };
  return `var(--${token[method.toUpperCase()] ?? 'm-other'})`;
}
