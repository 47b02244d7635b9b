// The find panel of the code editor: a "Find" field with case, whole-word
// and expression toggles, a match counter, previous/next/close and, in
// editable editors, replace. Built on the editor's own search state.

import {
  closeSearchPanel,
  findNext,
  findPrevious,
  getSearchQuery,
  replaceAll,
  replaceNext,
  SearchQuery,
  setSearchQuery,
} from '@codemirror/search';
import type { EditorState } from '@codemirror/state';
import type { EditorView, Panel, ViewUpdate } from '@codemirror/view';

// Counting stops here: the counter reads "999+" beyond it.
const COUNT_LIMIT = 999;
// Longer documents show no counter: counting would stall typing.
const COUNT_MAX_DOC = 1_000_000;

export function counterText(state: EditorState, query: SearchQuery): string {
  if (!query.search || !query.valid || state.doc.length > COUNT_MAX_DOC) return '';
  const main = state.selection.main;
  let n = 0;
  let current = 0;
  const cursor = query.getCursor(state);
  for (let next = cursor.next(); !next.done; next = cursor.next()) {
    n += 1;
    if (next.value.from === main.from && next.value.to === main.to) current = n;
    if (n > COUNT_LIMIT) break;
  }
  if (n === 0) return 'No results';
  const total = n > COUNT_LIMIT ? `${COUNT_LIMIT}+` : String(n);
  return current > 0 && current <= COUNT_LIMIT ? `${current} of ${total}` : `${total} found`;
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, props: Record<string, string> = {}, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) node.setAttribute(k, v);
  if (text !== undefined) node.textContent = text;
  return node;
}

export function createFindPanel(view: EditorView): Panel {
  const editable = !view.state.readOnly;
  const dom = el('div', { class: 'find-panel' });
  const find = el('input', { class: 'find-input', placeholder: 'Find', 'aria-label': 'Find', 'main-field': 'true', spellcheck: 'false' });
  const toggle = (label: string, title: string) => el('button', { type: 'button', class: 'find-toggle', title, 'aria-label': title, 'aria-pressed': 'false' }, label);
  const matchCase = toggle('Aa', 'Match case');
  const wholeWord = toggle('ab', 'Whole word');
  const regexp = toggle('.*', 'Regular expression');
  const counter = el('span', { class: 'find-counter', 'aria-live': 'polite' });
  const prev = el('button', { type: 'button', class: 'find-nav', title: 'Previous match (Shift+Enter)', 'aria-label': 'Previous match (Shift+Enter)' }, '↑');
  const next = el('button', { type: 'button', class: 'find-nav', title: 'Next match (Enter)', 'aria-label': 'Next match (Enter)' }, '↓');
  const close = el('button', { type: 'button', class: 'find-close', title: 'Close (Escape)', 'aria-label': 'Close (Escape)' }, '✕');
  const row = el('div', { class: 'find-row' });
  const replaceRow = el('div', { class: 'find-row replace-row' });
  const replaceToggle = el('button', { type: 'button', class: 'find-toggle', title: 'Toggle replace', 'aria-label': 'Toggle replace', 'aria-pressed': 'false' }, '⇄');
  const replace = el('input', { class: 'replace-input', placeholder: 'Replace', 'aria-label': 'Replace', spellcheck: 'false' });
  const replaceOne = el('button', { type: 'button', class: 'find-nav', title: 'Replace (Enter in replace field)' }, 'Replace');
  const replaceEvery = el('button', { type: 'button', class: 'find-nav', title: 'Replace all' }, 'Replace all');
  if (editable) row.append(replaceToggle);
  row.append(find, matchCase, wholeWord, regexp, counter, prev, next, close);
  replaceRow.append(replace, replaceOne, replaceEvery);
  replaceRow.hidden = true;
  dom.append(row);
  if (editable) dom.append(replaceRow);

  const pressed = (b: HTMLElement) => b.getAttribute('aria-pressed') === 'true';
  function commit() {
    const query = new SearchQuery({
      search: find.value,
      caseSensitive: pressed(matchCase),
      wholeWord: pressed(wholeWord),
      regexp: pressed(regexp),
      replace: replace.value,
    });
    if (!query.eq(getSearchQuery(view.state))) view.dispatch({ effects: setSearchQuery.of(query) });
  }
  function refresh(state: EditorState) {
    const query = getSearchQuery(state);
    counter.textContent = counterText(state, query);
    const empty = query.search === '';
    prev.disabled = empty;
    next.disabled = empty;
  }
  for (const b of [matchCase, wholeWord, regexp])
    b.addEventListener('click', () => {
      b.setAttribute('aria-pressed', String(!pressed(b)));
      commit();
    });
  replaceToggle.addEventListener('click', () => {
    replaceRow.hidden = !replaceRow.hidden;
    replaceToggle.setAttribute('aria-pressed', String(!replaceRow.hidden));
    if (!replaceRow.hidden) replace.focus();
  });
  find.addEventListener('input', commit);
  replace.addEventListener('input', commit);
  prev.addEventListener('click', () => findPrevious(view));
  next.addEventListener('click', () => findNext(view));
  close.addEventListener('click', () => closeSearchPanel(view));
  replaceOne.addEventListener('click', () => replaceNext(view));
  replaceEvery.addEventListener('click', () => replaceAll(view));
  find.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      (e.shiftKey ? findPrevious : findNext)(view);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      closeSearchPanel(view);
    }
  });
  replace.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      replaceNext(view);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      closeSearchPanel(view);
    }
  });

  const query = getSearchQuery(view.state);
  find.value = query.search;
  matchCase.setAttribute('aria-pressed', String(query.caseSensitive));
  wholeWord.setAttribute('aria-pressed', String(query.wholeWord));
  regexp.setAttribute('aria-pressed', String(query.regexp));
  refresh(view.state);

  return {
    dom,
    top: true,
    mount() {
      find.focus();
      find.select();
    },
    update(update: ViewUpdate) {
      for (const tr of update.transactions)
        for (const effect of tr.effects)
          if (effect.is(setSearchQuery) && effect.value.search !== find.value) find.value = effect.value.search;
      if (update.docChanged || update.selectionSet || update.transactions.some((t) => t.effects.some((e) => e.is(setSearchQuery))))
        refresh(update.state);
    },
  };
}
