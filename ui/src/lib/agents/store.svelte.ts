// The live agent store, one per page: the broker status with its live
// sessions, the activity feed, the pending approvals and the open prompts.
// The live parts follow the core's agent events; the Agents tab loads its
// own lists on top of these.

import { core } from '../bridge';
import { errorText } from '../frame/notices';
import { asList, FEED_LIMIT, prependEntry, withSessions } from './feed';
import type { AgentLogEntry, BrokerStatus, LiveSession, PendingApproval, Prompt } from './types';

export const AGENT_EVENTS = ['agent-sessions', 'agent-log', 'agent-pending', 'agent-prompts'] as const;

class AgentStore {
  status = $state<BrokerStatus | null>(null);
  feed = $state<AgentLogEntry[]>([]);
  pending = $state<PendingApproval[]>([]);
  prompts = $state<Prompt[]>([]);
  error = $state<string | null>(null);
  private started = false;

  // Called once at start-up, after the event handlers are installed.
  start(): void {
    if (this.started) return;
    this.started = true;
    void this.loadStatus();
    core.agentPending().then((list) => (this.pending = asList(list)), (e) => this.fail(e));
    core.agentPrompts().then((list) => (this.prompts = asList(list)), (e) => this.fail(e));
  }

  // The handler of each agent event, by name.
  handle(event: (typeof AGENT_EVENTS)[number], payload: unknown): void {
    switch (event) {
      case 'agent-sessions':
        this.status = withSessions(this.status, asList<LiveSession>(payload));
        return;
      case 'agent-log':
        if (payload && typeof payload === 'object') this.feed = prependEntry(this.feed, payload as AgentLogEntry);
        return;
      case 'agent-pending':
        this.pending = asList(payload);
        return;
      case 'agent-prompts':
        this.prompts = asList(payload);
        return;
    }
  }

  async loadStatus(): Promise<void> {
    try {
      this.status = await core.agentStatus();
      this.error = null;
    } catch (e) {
      this.fail(e);
    }
  }

  async loadFeed(): Promise<void> {
    try {
      this.feed = asList<AgentLogEntry>(await core.agentLog({ limit: FEED_LIMIT }));
      this.error = null;
    } catch (e) {
      this.fail(e);
    }
  }

  async clearFeed(): Promise<void> {
    try {
      await core.agentLogClear();
      this.feed = [];
    } catch (e) {
      this.fail(e);
    }
  }

  async reloadPending(): Promise<void> {
    try {
      this.pending = asList(await core.agentPending());
    } catch (e) {
      this.fail(e);
    }
  }

  fail(error: unknown): void {
    this.error = errorText(error);
  }
}

export const agents = new AgentStore();
