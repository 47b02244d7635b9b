// Where the response sits beside the editor, and how much room the editor
// takes, kept with the pane sizes.

import { settings } from '../workspace/app.svelte';

class Dock {
  private sizes = settings.paneSizes({ width: innerWidth, height: innerHeight });
  side = $state<'right' | 'bottom'>(this.sizes.dock);
  // The editor's share of the width (docked right) or height (below).
  widthF = $state(this.sizes.reqPaneFW);
  heightF = $state(this.sizes.reqPaneFH);

  set(side: 'right' | 'bottom'): void {
    this.side = side;
    this.store();
  }

  resize(widthF: number, heightF: number): void {
    this.widthF = widthF;
    this.heightF = heightF;
    this.store();
  }

  private store(): void {
    const current = settings.paneSizes({ width: innerWidth, height: innerHeight });
    settings.setPaneSizes({ ...current, dock: this.side, reqPaneFW: this.widthF, reqPaneFH: this.heightF });
  }
}

export const dock = new Dock();
