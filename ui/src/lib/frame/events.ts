// Routes the shell's pushed events: page-wide handlers by event name, and
// the per-view handlers of live sessions keyed by their connection id. An
// event for an id that no view holds changes nothing.

export type Handler = (payload: unknown) => void;

export const LIVE_EVENTS = ['ws:event', 'sse:event', 'grpc:event', 'mcp:event'] as const;

export class EventRouter {
  private readonly handlers = new Map<string, Handler>();
  private readonly views = new Map<string, Map<string, Handler>>();

  on(event: string, handler: Handler): void {
    this.handlers.set(event, handler);
  }

  // Registers the view that owns connection `id` for `event`; the returned
  // function unregisters it.
  attach(event: string, id: string, handler: Handler): () => void {
    let byId = this.views.get(event);
    if (!byId) this.views.set(event, (byId = new Map()));
    byId.set(id, handler);
    return () => {
      if (byId.get(id) === handler) byId.delete(id);
    };
  }

  // The event names that need a listener at the shell.
  names(): string[] {
    return [...new Set([...this.handlers.keys(), ...LIVE_EVENTS])];
  }

  dispatch(event: string, payload: unknown): boolean {
    const byId = this.views.get(event);
    if ((LIVE_EVENTS as readonly string[]).includes(event)) {
      const id = payload && typeof payload === 'object' ? (payload as { id?: unknown }).id : undefined;
      const view = typeof id === 'string' || typeof id === 'number' ? byId?.get(String(id)) : undefined;
      if (!view) return false;
      view(payload);
      return true;
    }
    const handler = this.handlers.get(event);
    if (!handler) return false;
    handler(payload);
    return true;
  }
}

// The page's one router: App installs the shell listeners, live views
// attach to it by connection id.
export const pageEvents = new EventRouter();
