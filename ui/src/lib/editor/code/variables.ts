// Variable marking in the code editor: each reference is marked known or
// unknown against the names in scope, and hovering one tells its value.

import { Facet, type Extension, RangeSetBuilder } from '@codemirror/state';
import { Decoration, type DecorationSet, EditorView, hoverTooltip, ViewPlugin, type ViewUpdate } from '@codemirror/view';
import { describeReference, findReferences, isKnown, type ScopeEntry } from '../refs';

export const scopeFacet = Facet.define<Map<string, ScopeEntry>, Map<string, ScopeEntry>>({
  combine: (values) => values[values.length - 1] ?? new Map(),
});

const known = Decoration.mark({ class: 'cm-var cm-var-known' });
const unknown = Decoration.mark({ class: 'cm-var cm-var-unknown' });

function build(view: EditorView): DecorationSet {
  const scope = view.state.facet(scopeFacet);
  const builder = new RangeSetBuilder<Decoration>();
  for (const { from, to } of view.visibleRanges) {
    // References never span lines, so whole lines are enough context.
    const start = view.state.doc.lineAt(from).from;
    const end = view.state.doc.lineAt(to).to;
    const text = view.state.doc.sliceString(start, end);
    for (const ref of findReferences(text))
      builder.add(start + ref.from, start + ref.to, isKnown(ref.name, scope) ? known : unknown);
  }
  return builder.finish();
}

const marker = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = build(view);
    }
    update(update: ViewUpdate) {
      if (update.docChanged || update.viewportChanged || update.startState.facet(scopeFacet) !== update.state.facet(scopeFacet))
        this.decorations = build(update.view);
    }
  },
  { decorations: (v) => v.decorations },
);

const tip = hoverTooltip((view, pos) => {
  const line = view.state.doc.lineAt(pos);
  const ref = findReferences(line.text).find((r) => line.from + r.from <= pos && pos <= line.from + r.to);
  if (!ref) return null;
  const text = describeReference(ref.name, view.state.facet(scopeFacet));
  return {
    pos: line.from + ref.from,
    end: line.from + ref.to,
    above: true,
    create() {
      const dom = document.createElement('div');
      dom.className = 'lks-var-tip';
      dom.textContent = text;
      return { dom };
    },
  };
});

export function variableMarking(): Extension {
  return [marker, tip];
}
