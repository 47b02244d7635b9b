// The pure part of the import dialog: the chosen file list, the texts of
// its steps and of each file's result.

export type ImportKind = 'collection' | 'environment' | 'openapi' | 'opencollection' | 'opencollection-environment';

export interface ImportReport {
  name: string;
  requests: number;
  folders: number;
  variables: number;
  environments: number;
  warnings: string[];
}

export type FileResult = { file: string; kind: ImportKind; report: ImportReport } | { file: string; error: string };

export function fileName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? path;
}

// Adds the entered paths, trimmed; blanks and paths already listed are
// dropped.
export function addFiles(list: string[], added: string[]): string[] {
  const next = [...list];
  for (const raw of added) {
    const path = raw.trim();
    if (path !== '' && !next.includes(path)) next.push(path);
  }
  return next;
}

export function importHeadline(count: number): string {
  return `Import ${count === 1 ? '1 file' : `${count} files`} (auto-detected)`;
}

export function intoLine(folderName: string, isNew: boolean): string {
  return `Into ${folderName}${isNew ? ' (new workspace)' : ''}`;
}

export const INTO_TAIL = ' — collections and API specs as folders, environments into its environments';

export function isEnvironmentKind(kind: ImportKind): boolean {
  return kind === 'environment' || kind === 'opencollection-environment';
}

export function countsLine(kind: ImportKind, r: ImportReport): string {
  if (isEnvironmentKind(kind)) return `${r.variables} variables`;
  return `${r.requests} requests · ${r.folders} folders · ${r.variables} variables` + (r.environments ? ` · ${r.environments} environments` : '');
}

export function warningsLabel(count: number): string {
  return `${count} warning(s)`;
}

export interface ProgressView {
  fileLine: string | null; // "File {i} of {n} —" with several files
  countLine: string; // "{done} / {total} requests" or "Importing…"
  fraction: number; // 0 … 1
}

export function progressView(index: number, files: number, progress: { done: number; total: number } | null): ProgressView {
  return {
    fileLine: files > 1 ? `File ${index + 1} of ${files} —` : null,
    countLine: progress ? `${progress.done} / ${progress.total} requests` : 'Importing…',
    fraction: progress && progress.total > 0 ? Math.min(1, progress.done / progress.total) : 0,
  };
}
