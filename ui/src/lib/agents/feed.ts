// The pure steps of the live agent store: how each pushed event changes
// what the store holds.

import type { AgentLogEntry, BrokerStatus, LiveSession } from './types';

// The activity feed keeps the newest entries only.
export const FEED_LIMIT = 200;

export function prependEntry(feed: AgentLogEntry[], entry: AgentLogEntry): AgentLogEntry[] {
  return [entry, ...feed].slice(0, FEED_LIMIT);
}

// A sessions event updates a known status; before the first status arrives
// there is nothing to update.
export function withSessions(status: BrokerStatus | null, live: LiveSession[]): BrokerStatus | null {
  if (!status) return null;
  return { ...status, live, sessions: live.length };
}

export function asList<T>(payload: unknown): T[] {
  return Array.isArray(payload) ? (payload as T[]) : [];
}
