// Sideways scrolling of a strip that overflows (the window's tabs, an
// editor's parts): one step is the larger of 120 pixels and 60 per cent of
// what shows, smooth unless reduced motion is asked for.

export const STRIP_STEP_MIN_PX = 120;
export const STRIP_STEP_SHARE = 0.6;

export function stripStep(visibleWidth: number): number {
  return Math.max(STRIP_STEP_MIN_PX, visibleWidth * STRIP_STEP_SHARE);
}

export function prefersReducedMotion(): boolean {
  return typeof matchMedia !== 'undefined' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export function scrollStrip(strip: HTMLElement, direction: -1 | 1): void {
  strip.scrollBy({ left: direction * stripStep(strip.clientWidth), behavior: prefersReducedMotion() ? 'instant' : 'smooth' });
}
