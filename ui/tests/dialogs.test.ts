import { describe, expect, it } from 'vitest';
import { hostError, parseHostPattern } from '../src/lib/dialogs/hostPattern';
import { parseInline, parseNotes } from '../src/lib/dialogs/releaseNotes';
import { progressText, quietCheckDue } from '../src/lib/dialogs/updates';

describe('host patterns', () => {
  it.each([
    ['API.Example.com:8443', { host: 'api.example.com', wildcard: false, port: 8443 }],
    ['  *.Example.com ', { host: '.example.com', wildcard: true, port: null }],
    ['[::1]:9000', { host: '::1', wildcard: false, port: 9000 }],
    ['[::1]', { host: '::1', wildcard: false, port: null }],
    ['', null], ['host:80a', null], ['host:65536', null], [':443', null], ['*.', null], ['a*.b.com', null], ['*.*.b', null],
  ])('%j parses as %j', (text, pattern) => {
    expect(parseHostPattern(text)).toEqual(pattern);
  });

  it.each([
    ['', 'Enter a host, e.g. api.example.com'],
    ['https://a.com', 'Host only — drop the scheme'],
    ['a.com/x', 'Host only — drop the path'],
    ['*', 'A blanket * would apply this certificate to every server'],
    ['*.', 'A blanket * would apply this certificate to every server'],
    ['a.com:x', 'Not a valid host or *.suffix pattern'],
    ['*.example.com:443', null],
  ])('host field %j gives %j', (text, error) => {
    expect(hostError(text)).toBe(error);
  });
});

describe('release notes', () => {
  it('reads paragraphs, list items with continuations and blank-line ends', () => {
    const notes = 'Faster start.\nSmaller package.\n\n- one\n  more of one\n   * two\nafter\n\n    - not an item';
    expect(parseNotes(notes)).toEqual([
      { kind: 'paragraph', inline: [{ kind: 'text', text: 'Faster start. Smaller package.' }] },
      { kind: 'list', items: [[{ kind: 'text', text: 'one more of one' }], [{ kind: 'text', text: 'two' }]] },
      { kind: 'paragraph', inline: [{ kind: 'text', text: 'after' }] },
      { kind: 'paragraph', inline: [{ kind: 'text', text: '- not an item' }] },
    ]);
  });

  it.each([
    ['use `a*b*c` now', [{ kind: 'text', text: 'use ' }, { kind: 'code', text: 'a*b*c' }, { kind: 'text', text: ' now' }]],
    ['**bold** and *it*', [{ kind: 'bold', text: 'bold' }, { kind: 'text', text: ' and ' }, { kind: 'italic', text: 'it' }]],
    ['2*3*4 stays', [{ kind: 'text', text: '2*3*4 stays' }]],
    ['a *b*c', [{ kind: 'text', text: 'a *b*c' }]],
    ['see [the docs](https://x.y/z) here', [{ kind: 'text', text: 'see the docs here' }]],
    ['unclosed `tick and **star', [{ kind: 'text', text: 'unclosed `tick and **star' }]],
  ])('%j', (text, inline) => {
    expect(parseInline(text)).toEqual(inline);
  });

  it('keeps markup of the page as plain text', () => {
    const blocks = parseNotes('<img src=x onerror=alert(1)> **<b>x</b>**\n- [<script>](javascript:alert(1))');
    expect(blocks).toEqual([
      { kind: 'paragraph', inline: [{ kind: 'text', text: '<img src=x onerror=alert(1)> ' }, { kind: 'bold', text: '<b>x</b>' }] },
      { kind: 'list', items: [[{ kind: 'text', text: '<script>' }]] },
    ]);
  });
});

describe('updates', () => {
  const HOUR = 3600 * 1000;
  const now = 1_800_000_000_000;
  it.each([
    ['never checked', null, false, false, true],
    ['23 hours ago', now - 23 * HOUR, false, false, false],
    ['24 hours ago', now - 24 * HOUR, false, false, true],
    ['a check running', null, true, false, false],
    ['an update known', now - 48 * HOUR, false, true, false],
  ])('quiet check when %s', (_name, last, running, known, due) => {
    expect(quietCheckDue(now, last, running, known)).toBe(due);
  });

  it.each([
    [0, 0, 'Downloading…'],
    [1024 * 1024, 4 * 1024 * 1024, 'Downloading… 25% (1.0 / 4.0 MB)'],
    [3_500_000, 10_000_000, 'Downloading… 35% (3.3 / 9.5 MB)'],
  ])('progress %d of %d', (done, total, text) => {
    expect(progressText(done, total)).toBe(text);
  });
});
