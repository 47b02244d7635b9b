// The key column's width, shared by every key/value table and remembered.
import { settings } from '../workspace/app.svelte';

class KeyWidth {
  px = $state(settings.kvKeyW());
  set(px: number): void {
    this.px = Math.max(80, Math.round(px));
    settings.setKvKeyW(this.px);
  }
}

export const keyWidth = new KeyWidth();
