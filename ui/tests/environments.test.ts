import { describe, expect, it } from 'vitest';
import { blankVariable, derivedColor, envTag, evalVars, variablesDiffer, type Variable } from '../src/lib/environments/model';

const v = (key: string, value: string, more: Partial<Variable> = {}): Variable => ({ ...blankVariable(), key, value, ...more });

describe('environments', () => {
  it.each([
    ['QA / staging', 'QASTA'], ['—', 'ENV'], ['', 'ENV'], ['prod', 'PROD'], ['Ünïcode 42', 'ÜNÏCO'],
  ])('%j has the tag %j', (name, tag) => {
    expect(envTag(name)).toBe(tag);
  });

  it('derives a stable colour from the id', () => {
    // hash("a") = 97 → 97 % 8 = 1; hash("ab") = 97*31+98 = 3105 → 1.
    expect(derivedColor('a')).toBe('#ffd98a');
    expect(derivedColor('')).toBe('#8fe3b0');
    // Long ids wrap at 32 bits unsigned rather than losing precision.
    const id = '0f8fad5b-d9cb-469f-a165-70867728950e';
    let hash = 0n;
    for (const c of id) hash = (hash * 31n + BigInt(c.charCodeAt(0))) % 2n ** 32n;
    expect(derivedColor(id)).toBe(['#8fe3b0', '#ffd98a', '#9ec1ff', '#d3b1ff', '#ff9fa3', '#9fe0e6', '#ffc09f', '#b0e08f'][Number(hash % 8n)]);
  });

  it.each([
    ['same', [v('a', '1')], [v('a', '1'), v('', 'ignored')], false],
    ['value', [v('a', '1')], [v('a', '2')], true],
    ['order', [v('a', '1'), v('b', '2')], [v('b', '2'), v('a', '1')], true],
    ['secret flag', [v('a', '1')], [v('a', '1', { secret: true })], true],
    ['reference only', [v('a', '1')], [v('a', '1', { reference: 'r' })], false],
  ])('variables differ by %s: %j', (_name, a, b, differ) => {
    expect(variablesDiffer(a, b)).toBe(differ);
  });

  it('gives an ƒx only the plain, enabled, keyed rows besides itself', () => {
    const rows = [v('self', 'guid()', { script: true }), v('plain', 'p'), v('secret', 's', { secret: true }),
      v('off', 'o', { enabled: false }), v('', 'nokey'), v('other', 'x()', { script: true })];
    expect(evalVars(rows, 0)).toEqual({ plain: 'p' });
  });
});
