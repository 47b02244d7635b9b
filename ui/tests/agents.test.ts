import { describe, expect, it } from 'vitest';
import { FEED_LIMIT, asList, prependEntry, withSessions } from '../src/lib/agents/feed';
import type { AgentLogEntry, BrokerStatus, LiveSession, PendingApproval } from '../src/lib/agents/types';
import {
  chooseSection, connectedNote, headlessAgents, indicator, metaLine, needsRiskConsent, offersAlwaysAllow, resultText, targetText, useLines,
  cardSubtitle, placementsText, shownSessions,
} from '../src/lib/agents/model';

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

const status = (over: Partial<BrokerStatus> = {}): BrokerStatus =>
  ({ enabled: true, supported: true, listening: true, sessions: 0, live: [], ...over });

describe('agents indicator', () => {
  it('ranks access off, then approvals, then connected agents', () => {
    const cases: [string, BrokerStatus | null, number, string, string][] = [
      ['off beats everything', status({ enabled: false, live: [session(1)] }), 3, 'Agents off', 'Agent access is off: no AI agent can connect'],
      ['one approval', status(), 1, 'Approval needed (1)', '1 agent request waiting for your approval to use secrets'],
      ['two approvals', status({ live: [session(1)] }), 2, 'Approval needed (2)', '2 agent requests waiting for your approval to use secrets'],
      ['one agent', status({ live: [session(1)] }), 0, ' Agent connected', '1 AI agent connected through Quoll'],
      ['two agents', status({ live: [session(1), session(2)] }), 0, ' Agent connected (2)', '2 AI agents connected through Quoll'],
      ['nothing yet', status(), 0, 'Connect MCP', 'Connect MCP (MCP server)'],
      ['unknown status counts as on', null, 0, 'Connect MCP', 'Connect MCP (MCP server)'],
    ];
    for (const [name, s, pending, label, tooltip] of cases) {
      const shown = indicator(s, pending);
      expect({ name, label: shown.label, tooltip: shown.tooltip }).toEqual({ name, label, tooltip });
    }
  });

  it('chooses the section of an opened tab', () => {
    expect(chooseSection('connect', 2, 'writes', true)).toBe('connect');
    expect(chooseSection(null, 1, 'writes', true)).toBe('secrets');
    expect(chooseSection(null, 0, 'writes', true)).toBe('writes');
    expect(chooseSection(null, 0, null, true)).toBe('activity');
    expect(chooseSection(null, 0, null, false)).toBe('connect');
  });

  it('lists no live session while access is off, even one the store still holds', () => {
    expect(shownSessions(status({ enabled: false, live: [session(1)] }))).toEqual([]);
    expect(shownSessions(status({ live: [session(1)] }))).toEqual([session(1)]);
    expect(shownSessions(null)).toEqual([]);
  });

  it('explains who can connect', () => {
    expect(connectedNote(status({ enabled: false }))).toBe('No AI agent can connect, even when Quoll is closed.');
    expect(connectedNote(status())).toBe('Agents connected through Quoll can read and run this workspace.');
    expect(connectedNote(status({ listening: false }))).toBe(
      "Agents connect directly while the in-app broker is unavailable, so live connections aren't shown here. Their calls appear under Activity.");
    expect(connectedNote(status({ listening: false, supported: false }))).toBe(
      "Agents connect directly on this OS, so live connections aren't shown here. Their calls appear under Activity.");
  });

  it('lists each headless client once with its latest call in the last 15 minutes', () => {
    const now = 10_000_000;
    const feed: AgentLogEntry[] = [
      { ...entry(now - 1000), client: 'a', transport: 'headless' },
      { ...entry(now - 5000), client: 'b', transport: 'headless' },
      { ...entry(now - 3000), client: 'a', transport: 'headless' },
      { ...entry(now - 500), client: 'c', transport: 'app' },
      { ...entry(now - 16 * 60 * 1000), client: 'd', transport: 'headless' },
    ];
    expect(headlessAgents(feed, now)).toEqual([{ client: 'a', lastMs: now - 1000 }, { client: 'b', lastMs: now - 5000 }]);
  });
});

describe('activity entries', () => {
  const base = entry(0);
  it('words the result, target and meta line', () => {
    expect(resultText({ ...base, tool: 'disconnect', outcome: 'denied' })).toBe('ended');
    expect(resultText({ ...base, outcome: 'denied', status: 200 })).toBe('denied');
    expect(resultText({ ...base, status: 404 })).toBe('404');
    expect(resultText({ ...base, outcome: 'error' })).toBe('error');
    expect(targetText({ ...base, method: 'POST', url: 'http://x/a', path: 'a.yaml' })).toBe('POST http://x/a');
    expect(targetText({ ...base, path: 'a.yaml' })).toBe('a.yaml');
    expect(metaLine({ ...base, client: 'cli', durationMs: 12 })).toBe('cli · via Quoll · 12 ms');
    expect(metaLine({
      ...base, client: 'cli', transport: 'headless', durationMs: 3, redactedVars: 2, redactedAuth: true, redactedTls: true,
      secretsSent: ['token', 'key'], needsApproval: true, writeDecision: 'refused', captured: ['sid'],
    })).toBe('cli · headless · 3 ms · 2 secrets withheld · stored auth withheld · client key withheld · sent token, key'
      + ' · needs approval · write refused · saved sid');
    expect(metaLine({ ...base, client: 'c', durationMs: 1, redactedVars: 1 })).toBe('c · via Quoll · 1 ms · 1 secret withheld');
  });

  it('offers "Always allow this request" only for a refused write of a saved request', () => {
    const refused = { ...base, tool: 'run_request', outcome: 'denied' as const, writeDecision: 'refused', path: 'a.yaml' };
    expect(offersAlwaysAllow(refused)).toBe(true);
    expect(offersAlwaysAllow({ ...refused, path: undefined })).toBe(false);
    expect(offersAlwaysAllow({ ...refused, writeDecision: 'allowed' })).toBe(false);
    expect(offersAlwaysAllow({ ...refused, outcome: 'error' })).toBe(false);
    expect(offersAlwaysAllow({ ...refused, tool: 'get_request' })).toBe(false);
  });
});

describe('pending approval cards', () => {
  const item: PendingApproval = {
    hash: 'h', root: '/w', path: 'api/login.yaml', name: 'Login', environment: 'dev', method: 'POST', url: 'https://x/login',
    target: 'https://x', captures: [], firstSeenMs: 0, lastSeenMs: 0, attempts: 3,
    uses: [
      { reference: 'r1', label: 'token', placement: 'header' },
      { reference: 'r2', label: 'pass', placement: 'body' },
      { reference: 'r3', label: 'key', placement: 'auth' },
    ],
    grants: [
      { reference: 'r1', label: 'token', origin: 'https://x', placement: 'header', risky: false },
      { reference: 'r2', label: 'pass', origin: 'https://x', placement: 'body', risky: true },
    ],
  };

  it('describes each use with its placement, risk and whether it is already allowed', () => {
    expect(cardSubtitle(item)).toBe('Login · api/login.yaml · dev · tried 3×');
    expect(useLines(item)).toEqual([
      { text: 'token in a header', risky: false, allowed: false },
      { text: 'pass in the body', risky: true, allowed: false },
      { text: 'key in auth', risky: false, allowed: true },
    ]);
    expect(needsRiskConsent(item)).toBe(true);
    expect(needsRiskConsent({ ...item, grants: item.grants.slice(0, 1) })).toBe(false);
    expect(placementsText(['query', 'path', 'tls', 'host'])).toBe('the query string, the URL path, the TLS handshake, the host');
  });
});

describe('palette entries of the agents tab', () => {
  it('offers Show agents and Connect MCP with a workspace, Connect MCP asking for its section', async () => {
    const { paletteEntries } = await import('../src/lib/palette/entries');
    const noop = () => {};
    const asked: boolean[] = [];
    const actions = {
      newTab: noop, reopenTab: noop, toggleHistory: noop, showSummary: noop, showLog: noop, cycleTheme: noop, openWorkspace: noop,
      closeWorkspace: noop, newFolder: noop, newRequest: noop, newEnvironment: noop, docs: noop, useEnvironment: noop, openFolder: noop,
      openRequest: noop, openRecent: noop, openDialog: noop, showAgents: (connect: boolean) => asked.push(connect),
    };
    const workspace = { root: '/w', name: 'W', nodes: [], environments: [], environmentPaths: [], globals: [] } as never;
    const list = paletteEntries({ workspace, activeEnvId: null, recents: [], theme: 'dark', historyPaused: false }, actions);
    list.find((e) => e.title === 'Show agents')!.run();
    list.find((e) => e.title === 'Connect MCP')!.run();
    expect(asked).toEqual([false, true]);
    const none = paletteEntries({ workspace: null, activeEnvId: null, recents: [], theme: 'dark', historyPaused: false }, actions);
    expect(none.filter((e) => e.title === 'Show agents' || e.title === 'Connect MCP')).toEqual([]);
  });
});

describe('agent store events', () => {
  it('routes each agent event to its part of the store', async () => {
    const { agents } = await import('../src/lib/agents/store.svelte');
    agents.handle('agent-sessions', [session(1)]);
    expect(agents.status).toBeNull();
    agents.status = status();
    agents.handle('agent-sessions', [session(1), session(2)]);
    expect([agents.status?.sessions, agents.status?.live.map((s) => s.id)]).toEqual([2, [1, 2]]);
    agents.handle('agent-log', entry(1));
    agents.handle('agent-log', entry(2));
    agents.handle('agent-log', null);
    expect(agents.feed.map((e) => e.tsMs)).toEqual([2, 1]);
    agents.handle('agent-pending', [{ hash: 'h' }]);
    agents.handle('agent-prompts', [{ id: 7 }]);
    expect([agents.pending.length, agents.prompts.map((p) => p.id)]).toEqual([1, [7]]);
    agents.handle('agent-prompts', 'not a list');
    expect(agents.prompts).toEqual([]);
  });
});
