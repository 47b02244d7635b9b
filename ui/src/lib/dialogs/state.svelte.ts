// Which machine-wide dialog is open, and the window's copy of the
// application preferences (the request editor shows inherited values from
// it).

import { core } from '../bridge';

export type MachineDialog = 'settings' | 'certificates' | 'cookies' | 'about' | 'update' | null;

export interface AppPrefs {
  timeoutMs?: number | null;
  followRedirects?: boolean | null;
  maxRedirects?: number | null;
}

export const PREF_DEFAULTS = { timeoutMs: 30000, followRedirects: true, maxRedirects: 10 } as const;

class MachineState {
  open = $state<MachineDialog>(null);
  prefs = $state<AppPrefs>({});

  async loadPrefs(): Promise<void> {
    try {
      this.prefs = ((await core.getAppPrefs()) ?? {}) as AppPrefs;
    } catch {
      // The defaults stand until a save succeeds.
    }
  }
}

export const machine = new MachineState();
