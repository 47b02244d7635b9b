import { describe, expect, it } from 'vitest';
import { rankPalette, tierOf } from '../src/lib/palette/palette';

const entry = (title: string, subtitle?: string) => ({ title, subtitle });

describe('palette ranking', () => {
  it.each([
    ['new request', 'New request', '', 0],
    ['new', 'New request', '', 1],
    ['req', 'New request', '', 2],
    ['tls', 'Certificates', 'Client certificates, registered per host', null],
    ['quest', 'New request', '', 3],
    ['host', 'Certificates', 'Client certificates, registered per host', 4],
    ['client host', 'Certificates', 'Client certificates, registered per host', 5],
    ['nr', 'New request', '', 6],
    ['n', 'Settings', '', 3],
    ['x', 'New request', '', null],
    ['ab', 'a-b', '', 6],
    ['b', 'a-b', '', 2],
    ['get', 'List users', 'GET · users', 4],
  ])('%j against %j is tier %j', (query, title, subtitle, tier) => {
    expect(tierOf(query, title, subtitle)).toBe(tier);
  });

  it('puts subsequence matches after every title that contains the query', () => {
    const list = [entry('New request'), entry('Unrelated'), entry('Snr report'), entry('Partners')];
    expect(rankPalette(list, 'NR ').map((e) => e.title)).toEqual(['Unrelated', 'Snr report', 'New request', 'Partners']);
  });

  it('keeps list order within a tier and shows at most 60', () => {
    const many = Array.from({ length: 80 }, (_, i) => entry(`Item ${i}`));
    expect(rankPalette(many, '')).toHaveLength(60);
    const ranked = rankPalette(many, 'item');
    expect(ranked).toHaveLength(60);
    expect(ranked[0].title).toBe('Item 0');
    expect(ranked[59].title).toBe('Item 59');
  });

  it('needs two characters for the subsequence rule', () => {
    expect(tierOf('z', 'Zebra', '')).toBe(1);
    expect(tierOf('q', 'abc', '')).toBeNull();
  });
});
