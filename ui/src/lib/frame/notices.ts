// The session log of warnings and errors: newest 100 entries, ids counting
// from 1 for each run of the page; dismissed entries still count.

export type NoticeKind = 'info' | 'warn' | 'error';

export interface LogEntry {
  id: number;
  kind: 'warn' | 'error';
  msg: string;
  ts: number;
  dismissed: boolean;
}

export const LOG_LIMIT = 100;
export const INFO_MS = 2500;

export class SessionLog {
  entries: LogEntry[] = [];
  private nextId = 1;

  add(kind: 'warn' | 'error', msg: string, ts: number): LogEntry {
    const entry = { id: this.nextId++, kind, msg, ts, dismissed: false };
    this.entries = [...this.entries, entry].slice(-LOG_LIMIT);
    return entry;
  }

  dismiss(id: number): void {
    this.entries = this.entries.map((e) => (e.id === id ? { ...e, dismissed: true } : e));
  }

  dismissAll(): void {
    this.entries = this.entries.map((e) => ({ ...e, dismissed: true }));
  }

  clear(): void {
    this.entries = [];
  }

  // The newest entry that is not dismissed.
  current(): LogEntry | null {
    for (let i = this.entries.length - 1; i >= 0; --i) if (!this.entries[i].dismissed) return this.entries[i];
    return null;
  }

  counts(): { warn: number; error: number } {
    let warn = 0;
    let error = 0;
    for (const e of this.entries) {
      if (e.dismissed) continue;
      if (e.kind === 'warn') ++warn;
      else ++error;
    }
    return { warn, error };
  }
}

// Every failure becomes text the same way: a text unchanged, else an error
// object's message, else its plain text form.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string')
    return (error as { message: string }).message;
  return String(error);
}
