import { describe, expect, it } from 'vitest';
import { EventRouter } from '../src/lib/frame/events';

describe('event router', () => {
  it('hands page events to their handler and live events to the view of their id', () => {
    const router = new EventRouter();
    const seen: string[] = [];
    router.on('open-path', () => seen.push('open-path'));
    const detach = router.attach('ws:event', 'c1', (p) => seen.push('c1:' + (p as { kind: string }).kind));
    router.attach('sse:event', 'c1', () => seen.push('sse c1'));
    expect(router.dispatch('open-path', null)).toBe(true);
    expect(router.dispatch('ws:event', { id: 'c1', kind: 'open' })).toBe(true);
    expect(router.dispatch('ws:event', { id: 'c2', kind: 'open' })).toBe(false);
    expect(router.dispatch('ws:event', null)).toBe(false);
    detach();
    expect(router.dispatch('ws:event', { id: 'c1', kind: 'message' })).toBe(false);
    expect(router.dispatch('unknown', {})).toBe(false);
    expect(seen).toEqual(['open-path', 'c1:open']);
  });

  it('a stale detach does not remove a newer view of the same id', () => {
    const router = new EventRouter();
    const seen: string[] = [];
    const first = router.attach('grpc:event', '7', () => seen.push('first'));
    router.attach('grpc:event', '7', () => seen.push('second'));
    first();
    router.dispatch('grpc:event', { id: 7, kind: 'end' });
    expect(seen).toEqual(['second']);
  });

  it('lists every name that needs a listener once', () => {
    const router = new EventRouter();
    router.on('menu:docs', () => {});
    router.on('ws:event', () => {});
    const names = router.names();
    expect(names).toContain('menu:docs');
    expect(names.filter((n) => n === 'ws:event')).toHaveLength(1);
  });
});
