import { describe, expect, it } from 'vitest';
import { FEED_LIMIT, asList, prependEntry, withSessions } from '../src/lib/agents/feed';
import type { AgentLogEntry, BrokerStatus, LiveSession } from '../src/lib/agents/types';

const entry = (tsMs: number): AgentLogEntry => ({ tsMs, transport: 'app', client: 'c', tool: 'run_request', outcome: 'ok', durationMs: 1 });
const session = (id: number): LiveSession => ({ id, client: 'c', connectedAtMs: 0, canWrite: false });

describe('agent store steps', () => {
  it('puts a new log entry first and drops the oldest past the limit', () => {
    let feed: AgentLogEntry[] = [];
    for (let i = 1; i <= FEED_LIMIT; i++) feed = prependEntry(feed, entry(i));
    expect(feed).toHaveLength(FEED_LIMIT);
    expect(feed[0].tsMs).toBe(FEED_LIMIT);
    feed = prependEntry(feed, entry(FEED_LIMIT + 1));
    expect(feed).toHaveLength(FEED_LIMIT);
    expect(feed[0].tsMs).toBe(FEED_LIMIT + 1);
    expect(feed[FEED_LIMIT - 1].tsMs).toBe(2);
  });

  it('applies live sessions only to a known status and counts them', () => {
    expect(withSessions(null, [session(1)])).toBeNull();
    const status: BrokerStatus = { enabled: true, supported: true, listening: true, sessions: 0, live: [] };
    const next = withSessions(status, [session(1), session(2)]);
    expect(next).toEqual({ ...status, sessions: 2, live: [session(1), session(2)] });
    expect(withSessions(next, [])?.sessions).toBe(0);
  });

  it('treats a payload that is not a list as empty', () => {
    expect(asList(null)).toEqual([]);
    expect(asList({ a: 1 })).toEqual([]);
    expect(asList([1, 2])).toEqual([1, 2]);
  });
});
