import { describe, expect, it } from 'vitest';
import { addFiles, countsLine, fileName, importHeadline, intoLine, progressView, type ImportReport } from '../src/lib/import/files';

describe('import file list', () => {
  it('drops blanks and duplicates and keeps the order', () => {
    expect(addFiles(['/a/x.json'], ['  /b/y.yaml ', '', '   ', '/a/x.json', '/b/y.yaml', '/c/z.yml'])).toEqual(['/a/x.json', '/b/y.yaml', '/c/z.yml']);
  });

  it.each([['/a/b/openapi.yaml', 'openapi.yaml'], ['/a/b/', 'b'], ['plain.json', 'plain.json']])('names %s by %s', (path, name) => {
    expect(fileName(path)).toBe(name);
  });
});

describe('import texts', () => {
  const report: ImportReport = { name: 'Pets', requests: 12, folders: 3, variables: 2, environments: 0, warnings: [] };

  it.each([
    ['collection', report, '12 requests · 3 folders · 2 variables'],
    ['opencollection', { ...report, environments: 2 }, '12 requests · 3 folders · 2 variables · 2 environments'],
    ['environment', report, '2 variables'],
    ['opencollection-environment', report, '2 variables'],
  ] as const)('a %s reads its counts', (kind, r, line) => {
    expect(countsLine(kind, r)).toBe(line);
  });

  it('names the files and the destination', () => {
    expect(importHeadline(1)).toBe('Import 1 file (auto-detected)');
    expect(importHeadline(3)).toBe('Import 3 files (auto-detected)');
    expect(intoLine('api', true)).toBe('Into api (new workspace)');
    expect(intoLine('api', false)).toBe('Into api');
  });

  it('shows the file and request counts of the progress', () => {
    expect(progressView(1, 3, { done: 40, total: 80 })).toEqual({ fileLine: 'File 2 of 3 —', countLine: '40 / 80 requests', fraction: 0.5 });
    expect(progressView(0, 1, null)).toEqual({ fileLine: null, countLine: 'Importing…', fraction: 0 });
  });
});
