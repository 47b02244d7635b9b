// A live view's log as the page shows it: lines go into the ring at once,
// and the page repaints at most once a frame however many arrived. A line
// after a quiet spell shows in the frame it came in, not the next one.

import { LineRing, type Direction, type LogLine } from './logBuffer';

const FRAME_MS = 16;

export class LiveLog {
  readonly ring = new LineRing();
  // Bumped once a frame while lines arrive; what the view re-reads.
  version = $state(0);
  private scheduled = false;
  private shownAt = -Infinity;

  add(dir: Direction, text: string, extra: Pick<LogLine, 'event' | 'lastEventId'> = {}): void {
    this.ring.push({ dir, text, ...extra });
    this.schedule();
  }

  // Lines the window dropped before they came in: counted as the ring's own.
  skip(count: number): void {
    this.ring.skip(count);
    this.schedule();
  }

  private schedule(): void {
    if (this.scheduled) return;
    this.scheduled = true;
    const show = () => {
      this.scheduled = false;
      this.shownAt = performance.now();
      this.version++;
    };
    if (performance.now() - this.shownAt >= FRAME_MS) queueMicrotask(show);
    else requestAnimationFrame(show);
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
