// The lines a live view keeps: a ring of at most LOG_CAP lines, so that a
// fast stream costs the same memory after a minute as after an hour. The
// oldest lines go first and are counted, so the log can say so.

export type Direction = 'in' | 'out' | 'sys';

export interface LogLine {
  dir: Direction;
  text: string;
  // Server-Sent Events only: the event's type and last event id.
  event?: string;
  lastEventId?: string;
}

// Enough to scroll back through any exchange a person reads line by line,
// small enough that a stream of millions of messages stays a few megabytes.
export const LOG_CAP = 10_000;

export const ARROWS: Record<Direction, string> = { in: '↓', out: '↑', sys: '•' };

export class LineRing {
  private lines: (LogLine | undefined)[];
  private head = 0;
  count = 0;
  // Lines pushed out at the front since the last clear.
  dropped = 0;

  constructor(readonly cap = LOG_CAP) {
    this.lines = new Array(cap);
  }

  push(line: LogLine): void {
    if (this.count < this.cap) {
      this.lines[(this.head + this.count) % this.cap] = line;
      this.count++;
      return;
    }
    this.lines[this.head] = line;
    this.head = (this.head + 1) % this.cap;
    this.dropped++;
  }

  // Counts `n` lines that went before they came in, as if pushed out.
  skip(n: number): void {
    this.dropped += n;
  }

  at(index: number): LogLine {
    return this.lines[(this.head + index) % this.cap]!;
  }

  // A number that stays with a line while earlier lines are dropped.
  serial(index: number): number {
    return this.dropped + index;
  }

  all(): LogLine[] {
    const out: LogLine[] = [];
    for (let i = 0; i < this.count; i++) out.push(this.at(i));
    return out;
  }

  clear(): void {
    this.lines = new Array(this.cap);
    this.head = 0;
    this.count = 0;
    this.dropped = 0;
  }
}

export function droppedNote(dropped: number, cap = LOG_CAP): string {
  const lines = dropped === 1 ? '1 earlier line was' : `${dropped.toLocaleString('en-US')} earlier lines were`;
  return `${lines} dropped: the log keeps the latest ${cap.toLocaleString('en-US')} lines.`;
}

// One line as "Copy log" writes it.
export function copyLine(line: LogLine): string {
  if (line.dir === 'sys') return `${ARROWS.sys} ${line.text}`;
  const parts = [ARROWS[line.dir]];
  if (line.event !== undefined) parts.push(`[${line.event}]`);
  if (line.lastEventId !== undefined) parts.push(`id:${line.lastEventId}`);
  parts.push(line.text);
  return parts.join(' ');
}

export function copyText(ring: LineRing): string {
  const lines = ring.all().map(copyLine);
  if (ring.dropped > 0) lines.unshift(`${ARROWS.sys} ${droppedNote(ring.dropped, ring.cap)}`);
  return lines.join('\n');
}
