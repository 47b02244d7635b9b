import { describe, expect, it } from 'vitest';
import { EditorSelection, EditorState } from '@codemirror/state';
import { SearchQuery } from '@codemirror/search';
import { counterText } from '../src/lib/editor/code/findPanel';

describe('find panel counter', () => {
  it('counts matches, names the selected one and gives up where counting would stall', () => {
    const doc = 'alpha beta alpha gamma Alpha';
    const at = (from: number, to: number) => EditorState.create({ doc, selection: EditorSelection.single(from, to) });
    const q = (search: string, more: Partial<ConstructorParameters<typeof SearchQuery>[0]> = {}) => new SearchQuery({ search, ...more });
    const cases: [string, EditorState, SearchQuery, string][] = [
      ['selection on the second match', at(11, 16), q('alpha'), '2 of 3'],
      ['case-sensitive', at(0, 0), q('alpha', { caseSensitive: true }), '2 found'],
      ['whole word', at(0, 0), q('alph', { wholeWord: true }), 'No results'],
      ['regular expression', at(0, 5), q('a\\w+a', { regexp: true }), '1 of 4'],
      ['invalid expression', at(0, 0), q('(', { regexp: true }), ''],
      ['empty search', at(0, 0), q(''), ''],
      ['over 999', EditorState.create({ doc: 'x'.repeat(1500) }), q('x'), '999+ found'],
      ['over a million characters', EditorState.create({ doc: 'y'.repeat(1_000_001) }), q('y'), ''],
    ];
    for (const [name, state, query, text] of cases) expect(counterText(state, query), name).toBe(text);
  });
});
