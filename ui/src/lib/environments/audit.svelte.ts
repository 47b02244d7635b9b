// The variable audit: one report at a time, and only the answer of the
// latest run is shown.

import { core } from '../bridge';
import { notices } from '../frame/ui.svelte';
import { app } from '../workspace/app.svelte';

export interface Usage { key: string; value: string; environment: string; isSecret: boolean; reference: string }
export interface Duplicate { key: string; value: string; isSecret: boolean; reference: string; environments: string[] }
export interface Report { unused: Usage[]; unset: Usage[]; duplicates: Duplicate[] }

class Audit {
  open = $state(false);
  title = $state('');
  envId = $state<string | undefined>(undefined);
  report = $state<Report | null>(null);
  running = $state(false);
  private latest = 0;

  // `envId` absent audits every environment, "globals" the globals.
  start(name: string, envId?: string): void {
    this.open = true;
    this.title = name;
    this.envId = envId;
    this.report = null;
    void this.run(false);
  }

  async run(refresh: boolean): Promise<void> {
    const root = app.workspace?.root;
    if (!root) return;
    const mine = ++this.latest;
    this.running = true;
    try {
      const report = (await core.auditVariables({ workspaceRoot: root, envId: this.envId })) as Report;
      if (mine !== this.latest || !this.open) return;
      this.report = report;
    } catch (error) {
      if (mine !== this.latest) return;
      if (refresh) notices.error('Audit refresh failed: ', error);
      else {
        this.open = false;
        notices.error('Audit failed: ', error);
      }
    } finally {
      if (mine === this.latest) this.running = false;
    }
  }

  refreshIfOpen(): void {
    if (this.open) void this.run(true);
  }

  close(): void {
    this.open = false;
    this.latest++;
    this.running = false;
  }
}

export const audit = new Audit();
