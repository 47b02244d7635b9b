// Command-palette ranking: each entry takes the first tier that applies,
// entries sort by tier and then by their order in the list.

export interface PaletteEntry {
  id: string;
  section: string;
  title: string;
  subtitle?: string;
  // The keys that do the same from anywhere in the window.
  shortcut?: string;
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

// An entry's texts lower-cased and split once, so a keystroke only compares.
export interface Prepared<T> {
  entry: T;
  title: string;
  subtitle: string;
  words: string[];
}

export function prepare<T extends { title: string; subtitle?: string }>(entries: T[]): Prepared<T>[] {
  return entries.map((entry) => {
    const title = entry.title.toLowerCase();
    return { entry, title, subtitle: (entry.subtitle ?? '').toLowerCase(), words: title.split(WORD_SPLIT) };
  });
}

function tierOfPrepared(query: string, queryWords: string[], squeezed: string, p: Prepared<unknown>): number | null {
  const t = p.title;
  if (t === query) return 0;
  if (t.startsWith(query)) return 1;
  if (p.words.some((word) => word !== '' && word.startsWith(query))) return 2;
  if (t.includes(query)) return 3;
  if (p.subtitle.includes(query)) return 4;
  if (queryWords.length > 1 && queryWords.every((w) => t.includes(w) || p.subtitle.includes(w))) return 5;
  if (squeezed.length >= 2 && isSubsequence(squeezed, t)) return 6;
  return null;
}

function queryParts(rawQuery: string) {
  const query = rawQuery.trim().toLowerCase();
  return { query, words: query.split(/\s+/).filter((w) => w !== ''), squeezed: query.replace(/\s+/g, '') };
}

export function tierOf(rawQuery: string, title: string, subtitle: string): number | null {
  const q = queryParts(rawQuery);
  return tierOfPrepared(q.query, q.words, q.squeezed, prepare([{ title, subtitle }])[0]);
}

export function rankPrepared<T>(prepared: Prepared<T>[], rawQuery: string): T[] {
  const q = queryParts(rawQuery);
  if (q.query === '') return prepared.slice(0, PALETTE_SHOWN).map((p) => p.entry);
  // Tiers fill in list order; the first 60 by tier are kept.
  const byTier: T[][] = [[], [], [], [], [], [], []];
  for (const p of prepared) {
    const tier = tierOfPrepared(q.query, q.words, q.squeezed, p);
    if (tier !== null) byTier[tier].push(p.entry);
  }
  return byTier.flat().slice(0, PALETTE_SHOWN);
}

export function rankPalette<T extends { title: string; subtitle?: string }>(entries: T[], rawQuery: string): T[] {
  return rankPrepared(prepare(entries), rawQuery);
}
