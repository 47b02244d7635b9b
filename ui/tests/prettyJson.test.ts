import { describe, expect, it } from 'vitest';
import { prettyJsonLines } from '../src/lib/response/prettyJson';

const parses = (text: string) => {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
};

describe('pretty JSON lines', () => {
  // Texts whose numbers and strings are already in the form the engine's
  // own writer uses: the lines equal its two-space layout.
  it.each([
    '{}', '[]', '0', '-1.5e-7', '"a\\"b\\\\c"', 'true', 'null',
    '{"a":1,"b":[true,false,null,{"c":{}}],"d":[],"e":"x"}',
    ' \n\t[ [ [ ] ] , { "k" : [ 1 , 2 ] } ]\r\n',
    '{"items":[{"id":1,"name":"a","tags":["x","y"]},{"id":2,"name":"b","tags":[]}],"meta":{"count":2}}',
  ])('lays out %j as the standard two-space layout', (text) => {
    expect(prettyJsonLines(text)).toEqual(JSON.stringify(JSON.parse(text), null, 2).split('\n'));
  });

  it('keeps numbers and escapes as they arrived', () => {
    expect(prettyJsonLines('{"big":12345678901234567890,"x":1.50,"s":"\\/\\u00e9"}')).toEqual([
      '{', '  "big": 12345678901234567890,', '  "x": 1.50,', '  "s": "\\/\\u00e9"', '}',
    ]);
  });

  // Validity agrees with the engine's own parser.
  it.each([
    '', ' ', '{', '}', '[1,]', '[,1]', '{"a":1,}', '{"a" 1}', '{a:1}', "{'a':1}", '[1 2]', '1 2', '01', '-', '1.', '.5', '1e',
    '+1', '--1', 'tru', 'truex', 'nul', '"abc', '"a\nb"', '"\\x"', '"\\u12G4"', '[1]]', '[[1]', '{"a":[}', 'NaN', '\ufeff{}',
    '"ok"', '[0, -0, 1e+5, 2E-3]', '{"":""}', '[{"a":{"b":[[[]]]}}]',
  ])('%j is JSON exactly when the built-in parser says so', (text) => {
    expect(prettyJsonLines(text) !== null).toBe(parses(text));
  });

  it('reads a nested document of a few megabytes', () => {
    const doc = { items: Array.from({ length: 20000 }, (_, i) => ({ id: i, name: `item ${i}`, nested: { ok: i % 2 === 0, list: [i, i + 1] } })) };
    const text = JSON.stringify(doc);
    expect(prettyJsonLines(text)).toEqual(JSON.stringify(doc, null, 2).split('\n'));
  });
});
