// Command-palette ranking: each entry takes the first tier that applies,
// entries sort by tier and then by their order in the list.

export interface PaletteEntry {
  id: string;
  section: string;
  title: string;
  subtitle?: string;
  run: () => void;
}

export const PALETTE_SHOWN = 60;
const WORD_SPLIT = /[\s\-_/.:·(]+/;

export function isSubsequence(needle: string, haystack: string): boolean {
  let at = 0;
  for (const ch of haystack) {
    if (at < needle.length && ch === needle[at]) ++at;
  }
  return at === needle.length;
}

export function tierOf(query: string, title: string, subtitle: string): number | null {
  const t = title.toLowerCase();
  const s = subtitle.toLowerCase();
  if (t === query) return 0;
  if (t.startsWith(query)) return 1;
  if (t.split(WORD_SPLIT).some((word) => word !== '' && word.startsWith(query))) return 2;
  if (t.includes(query)) return 3;
  if (s.includes(query)) return 4;
  const words = query.split(/\s+/).filter((w) => w !== '');
  if (words.length > 1) {
    const both = t + ' ' + s;
    if (words.every((w) => both.includes(w))) return 5;
  }
  const squeezed = query.replace(/\s+/g, '');
  if (squeezed.length >= 2 && isSubsequence(squeezed, t)) return 6;
  return null;
}

export function rankPalette<T extends { title: string; subtitle?: string }>(entries: T[], rawQuery: string): T[] {
  const query = rawQuery.trim().toLowerCase();
  if (query === '') return entries.slice(0, PALETTE_SHOWN);
  const scored: { entry: T; tier: number; index: number }[] = [];
  entries.forEach((entry, index) => {
    const tier = tierOf(query, entry.title, entry.subtitle ?? '');
    if (tier !== null) scored.push({ entry, tier, index });
  });
  scored.sort((a, b) => a.tier - b.tier || a.index - b.index);
  return scored.slice(0, PALETTE_SHOWN).map((s) => s.entry);
}
