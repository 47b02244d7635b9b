// Software updates: a quiet check shortly after start (at most once a day),
// a reporting one from the menus, and the install with its progress.

import { listen, core, shell } from '../bridge';
import { errorText } from '../frame/notices';
import { notices } from '../frame/ui.svelte';
import { settings } from '../workspace/app.svelte';
import { machine } from './state.svelte';
import { quietCheckDue, QUIET_CHECK_DELAY_MS } from './updates';

export interface Offer {
  version: string;
  currentVersion: string;
  notes: string | null;
}

class Updates {
  running = false;
  offer = $state<Offer | null>(null);
  // Set when a reporting check found nothing: the running version.
  upToDate = $state<string | null>(null);
  installing = $state(false);
  // Bytes received and the size announced (0 while unknown).
  progress = $state<{ received: number; total: number } | null>(null);
  error = $state<string | null>(null);

  scheduleQuiet(): void {
    setTimeout(() => void this.check(false), QUIET_CHECK_DELAY_MS);
  }

  async check(reporting: boolean): Promise<void> {
    if (!reporting && !quietCheckDue(Date.now(), settings.lastUpdateCheck(), this.running, this.offer !== null)) return;
    if (this.running) return;
    this.running = true;
    if (reporting) notices.notify('info', 'Checking for updates…');
    try {
      const found = await shell.updateCheck();
      settings.setLastUpdateCheck(Date.now());
      if (found) {
        this.offer = { version: found.version, currentVersion: found.currentVersion, notes: found.notes ?? null };
        this.error = null;
        machine.open = 'update';
      } else if (reporting) {
        this.upToDate = await shell.version().then(String, () => '');
        machine.open = 'update';
      }
    } catch (error) {
      if (reporting) notices.error('Update check failed: ', error);
    } finally {
      this.running = false;
    }
  }

  async install(): Promise<void> {
    if (this.installing) return;
    this.installing = true;
    this.error = null;
    this.progress = { received: 0, total: 0 };
    const stop = await listen('updater:progress', (payload) => {
      const p = (typeof payload === 'string' ? JSON.parse(payload) : payload) as { received?: number; total?: number };
      const before = this.progress ?? { received: 0, total: 0 };
      this.progress = { received: Number(p?.received ?? before.received), total: Number(p?.total ?? 0) };
    }).catch(() => null);
    try {
      await shell.updateDownloadAndInstall();
      await shell.restart();
    } catch (error) {
      this.error = errorText(error);
      this.installing = false;
      this.progress = null;
    } finally {
      stop?.().catch(() => {});
    }
  }

  close(): void {
    if (this.installing) return;
    this.upToDate = null;
    machine.open = null;
  }
}

export const updates = new Updates();
