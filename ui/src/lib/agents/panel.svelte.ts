// Opening the Agents tab and the section it shows. The section outlives
// the tab's component so that switching tabs keeps it.

import { app } from '../workspace/app.svelte';
import { chooseSection, type Section } from './model';
import { agents } from './store.svelte';

class AgentsPanel {
  section = $state<Section>('connect');
  // False until a section was chosen for the tab in this page.
  chosen = false;

  // Needs an open workspace; `asked` wins over every other choice.
  open(asked: Section | null = null): void {
    const ws = app.workspace;
    if (!ws) return;
    const isOpen = app.tabs.some((t) => t.id === 'agents');
    this.section = chooseSection(asked, agents.pending.length, isOpen ? this.section : null, (agents.status?.live.length ?? 0) > 0);
    this.chosen = true;
    app.openSingleton('agents', ws.root, 'Agents');
  }

  // A tab restored from the stored tabs chooses as a newly opened one.
  ensureChosen(): void {
    if (this.chosen) return;
    this.chosen = true;
    this.section = chooseSection(null, agents.pending.length, null, (agents.status?.live.length ?? 0) > 0);
  }
}

export const agentsPanel = new AgentsPanel();
