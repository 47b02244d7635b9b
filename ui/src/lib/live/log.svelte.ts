// A live view's log as the page shows it: lines go into the ring at once,
// and the page repaints at most once a frame however many arrived.

import { LineRing, type Direction, type LogLine } from './logBuffer';

export class LiveLog {
  readonly ring = new LineRing();
  // Bumped once a frame while lines arrive; what the view re-reads.
  version = $state(0);
  private scheduled = false;

  add(dir: Direction, text: string, extra: Pick<LogLine, 'event' | 'lastEventId'> = {}): void {
    this.ring.push({ dir, text, ...extra });
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => {
      this.scheduled = false;
      this.version++;
    });
  }

  clear(): void {
    this.ring.clear();
    this.version++;
  }

  get empty(): boolean {
    void this.version;
    return this.ring.count === 0 && this.ring.dropped === 0;
  }
}
