// Which machine-wide dialog is open, and the window's copy of the
// application preferences (the request editor shows inherited values from
// it).

import { core } from '../bridge';
import type { HostCert } from '../coreTypes';
import { DEFAULTS } from '../editor/inherit';

export type MachineDialog = 'settings' | 'certificates' | 'cookies' | 'about' | 'update' | null;

export interface AppPrefs {
  timeoutMs?: number | null;
  followRedirects?: boolean | null;
  maxRedirects?: number | null;
}

export const PREF_DEFAULTS = DEFAULTS;

class MachineState {
  open = $state<MachineDialog>(null);
  prefs = $state<AppPrefs>({});
  // The registered client certificates as last read: at start-up and after
  // the certificates dialog read them back. The request editor asks the core
  // which of them applies only while some are on, and asks again when they
  // change.
  hostCerts = $state.raw<HostCert[]>([]);

  async loadHostCerts(): Promise<void> {
    try {
      this.hostCerts = (await core.getHostCerts())?.entries ?? [];
    } catch {
      // None are known until the dialog reads them.
    }
  }

  async loadPrefs(): Promise<void> {
    try {
      this.prefs = ((await core.getAppPrefs()) ?? {}) as AppPrefs;
    } catch {
      // The defaults stand until a save succeeds.
    }
  }
}

export const machine = new MachineState();
