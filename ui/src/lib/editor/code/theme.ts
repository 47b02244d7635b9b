// The code editor's looks, from the window's tokens, so that it follows the
// theme at once; syntax colours per theme.

import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { EditorView } from '@codemirror/view';
import { tags as t } from '@lezer/highlight';
import type { Extension } from '@codemirror/state';

const base = EditorView.theme({
  '&': { color: 'var(--fg)', backgroundColor: 'var(--bg-sunken)', fontSize: 'var(--text-md)', height: '100%' },
  '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '1.5' },
  '.cm-content': { caretColor: 'var(--fg)' },
  '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--fg)' },
  '&.cm-focused': { outline: '1px solid var(--focus)' },
  '.cm-gutters': { backgroundColor: 'var(--bg-sunken)', color: 'var(--fg-faint)', border: 'none' },
  '.cm-activeLine, .cm-activeLineGutter': { backgroundColor: 'color-mix(in srgb, var(--bg-hover) 50%, transparent)' },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection': { backgroundColor: 'var(--bg-selected) !important' },
  '.cm-searchMatch': { backgroundColor: 'color-mix(in srgb, var(--warn) 30%, transparent)' },
  '.cm-searchMatch-selected': { backgroundColor: 'color-mix(in srgb, var(--accent) 45%, transparent)' },
  '.cm-placeholder': { color: 'var(--fg-faint)' },
  '.cm-var-known': { color: 'var(--accent)', backgroundColor: 'color-mix(in srgb, var(--accent) 14%, transparent)', borderRadius: '3px' },
  '.cm-var-unknown': { color: 'var(--danger)', backgroundColor: 'color-mix(in srgb, var(--danger) 14%, transparent)', borderRadius: '3px' },
  '.cm-tooltip': { backgroundColor: 'var(--bg-raised)', color: 'var(--fg)', border: '1px solid var(--border-strong)', borderRadius: 'var(--radius-sm)' },
  '.lks-var-tip': { padding: '4px 8px', fontFamily: 'var(--font-mono)', fontSize: 'var(--text-sm)', maxWidth: '420px', wordBreak: 'break-all' },
  '.cm-panels': { backgroundColor: 'var(--bg-raised)', color: 'var(--fg)', borderColor: 'var(--border)' },
  '.find-panel': { display: 'flex', flexDirection: 'column', gap: '4px', padding: '4px 8px', fontFamily: 'var(--font-ui)', fontSize: 'var(--text-sm)' },
  '.find-row': { display: 'flex', alignItems: 'center', gap: '4px' },
  '.find-row[hidden]': { display: 'none' },
  '.find-input, .replace-input': { flex: '1', minWidth: '80px', height: '24px', padding: '0 6px', background: 'var(--bg)', color: 'var(--fg)', border: '1px solid var(--border-strong)', borderRadius: 'var(--radius-sm)', font: 'inherit' },
  '.find-toggle, .find-nav, .find-close': { height: '24px', minWidth: '24px', padding: '0 6px', background: 'transparent', color: 'var(--fg-muted)', border: '1px solid transparent', borderRadius: 'var(--radius-sm)', font: 'inherit', cursor: 'pointer' },
  '.find-toggle[aria-pressed=true]': { color: 'var(--accent)', borderColor: 'var(--accent)' },
  '.find-nav:disabled': { opacity: '0.4', cursor: 'default' },
  '.find-counter': { minWidth: '64px', color: 'var(--fg-muted)', textAlign: 'center' },
});

const darkColours = HighlightStyle.define([
  { tag: [t.propertyName], color: '#7cc7ff' },
  { tag: [t.string, t.special(t.string)], color: '#a5d6a7' },
  { tag: [t.number, t.bool, t.null, t.atom], color: '#f4b76a' },
  { tag: [t.keyword, t.operatorKeyword], color: '#c792ea' },
  { tag: [t.comment], color: '#7f8590', fontStyle: 'italic' },
  { tag: [t.tagName], color: '#f07178' },
  { tag: [t.attributeName], color: '#ffcb6b' },
  { tag: [t.function(t.variableName), t.function(t.propertyName)], color: '#82aaff' },
]);

const lightColours = HighlightStyle.define([
  { tag: [t.propertyName], color: '#0b5cad' },
  { tag: [t.string, t.special(t.string)], color: '#1f7a3a' },
  { tag: [t.number, t.bool, t.null, t.atom], color: '#a34f00' },
  { tag: [t.keyword, t.operatorKeyword], color: '#7a3fc2' },
  { tag: [t.comment], color: '#6b6f78', fontStyle: 'italic' },
  { tag: [t.tagName], color: '#b3261e' },
  { tag: [t.attributeName], color: '#8a5a00' },
  { tag: [t.function(t.variableName), t.function(t.propertyName)], color: '#1d4fb8' },
]);

export function editorTheme(light: boolean): Extension {
  return [base, EditorView.darkTheme.of(!light), syntaxHighlighting(light ? lightColours : darkColours)];
}
