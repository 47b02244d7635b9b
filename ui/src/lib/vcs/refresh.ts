// Refreshes of the source-control panel: requests that come within one
// window of 400 ms (a burst of focus changes, a workspace opened and then
// reloaded) are merged into one run, and each run is numbered so that the
// answers of a run that a newer one overtook are dropped.

export const MERGE_WINDOW_MS = 400;

export interface RefreshFlags {
  // Read the missing secrets again instead of taking the workspace's list.
  rescan: boolean;
  // Let the next frame paint before git runs (a workspace just opened).
  deferGit: boolean;
}

export interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const browserTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class RefreshQueue {
  private pending: RefreshFlags | null = null;
  private timer: unknown = null;
  private latest = 0;

  constructor(
    private readonly start: (flags: RefreshFlags, run: number) => void,
    private readonly timers: Timers = browserTimers,
  ) {}

  // A refresh within the merge window; its flags join the pending one's.
  request(flags: Partial<RefreshFlags> = {}): void {
    this.pending = merged(this.pending, flags);
    if (this.timer === null) this.timer = this.timers.set(() => this.flush(), MERGE_WINDOW_MS);
  }

  // A refresh at once (after an action), taking any pending one with it.
  now(flags: Partial<RefreshFlags> = {}): void {
    this.pending = merged(this.pending, flags);
    this.flush();
  }

  // Whether `run` is still the newest run; older runs drop their answers.
  current(run: number): boolean {
    return run === this.latest;
  }

  // Forgets pending requests and makes every started run stale.
  cancel(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
    this.pending = null;
    this.latest++;
  }

  private flush(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
    const flags = this.pending ?? { rescan: false, deferGit: false };
    this.pending = null;
    this.start(flags, ++this.latest);
  }
}

function merged(pending: RefreshFlags | null, flags: Partial<RefreshFlags>): RefreshFlags {
  return {
    rescan: (pending?.rescan ?? false) || (flags.rescan ?? false),
    deferGit: (pending?.deferGit ?? false) || (flags.deferGit ?? false),
  };
}
