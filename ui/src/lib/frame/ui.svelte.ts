// Page-wide controls every screen uses: notices and the session log, the
// standard dialog, menus.

import { SessionLog, errorText, INFO_MS, type LogEntry } from './notices';

class Notices {
  info = $state<string | null>(null);
  entries = $state<LogEntry[]>([]);
  logOpen = $state(false);
  private readonly log = new SessionLog();

  notify(kind: 'info' | 'warn' | 'error', msg: string): void {
    if (kind === 'info') {
      this.info = msg;
      setTimeout(() => {
        if (this.info === msg) this.info = null;
      }, INFO_MS);
      return;
    }
    this.log.add(kind, msg, Date.now());
    this.entries = this.log.entries;
  }

  error(prefix: string, error: unknown): void {
    this.notify('error', prefix + errorText(error));
  }

  dismiss(id: number): void {
    this.log.dismiss(id);
    this.entries = this.log.entries;
  }
  dismissAll(): void {
    this.log.dismissAll();
    this.entries = this.log.entries;
  }
  clear(): void {
    this.log.clear();
    this.entries = this.log.entries;
  }
  current(): LogEntry | null {
    void this.entries;
    return this.log.current();
  }
  counts(): { warn: number; error: number } {
    void this.entries;
    return this.log.counts();
  }
}

export const notices = new Notices();

export interface DialogRequest {
  title: string;
  message?: string;
  bold?: string[];
  field?: { initial?: string; placeholder?: string };
  confirm?: string;
  danger?: boolean;
}

interface OpenDialog extends DialogRequest {
  resolve: (value: string | true | null) => void;
}

class Dialogs {
  current = $state<OpenDialog | null>(null);

  // Resolves with the trimmed text (text dialogs), true (confirmations) or
  // null when cancelled.
  ask(request: DialogRequest): Promise<string | true | null> {
    this.current?.resolve(null);
    return new Promise((resolve) => {
      this.current = { ...request, resolve };
    });
  }

  async confirm(request: DialogRequest): Promise<boolean> {
    return (await this.ask(request)) === true;
  }

  async text(request: DialogRequest): Promise<string | null> {
    const answer = await this.ask({ ...request, field: request.field ?? {} });
    return typeof answer === 'string' ? answer : null;
  }

  finish(value: string | true | null): void {
    const open = this.current;
    this.current = null;
    open?.resolve(value);
  }
}

export const dialogs = new Dialogs();

export interface MenuItem {
  label: string;
  run?: () => void;
  submenu?: MenuItem[];
  separator?: boolean;
  danger?: boolean;
  disabled?: boolean;
  tooltip?: string;
  checked?: boolean;
}

interface OpenMenu {
  x: number;
  y: number;
  above: boolean;
  anchorTop: number;
  items: MenuItem[];
}

class Menus {
  current = $state<OpenMenu | null>(null);

  at(x: number, y: number, items: MenuItem[]): void {
    this.current = { x, y, above: false, anchorTop: y, items };
  }

  below(anchor: Element, items: MenuItem[], above = false): void {
    const r = anchor.getBoundingClientRect();
    this.current = { x: r.left, y: r.bottom + 2, above, anchorTop: r.top - 2, items };
  }

  close(): void {
    this.current = null;
  }
}

export const menus = new Menus();
