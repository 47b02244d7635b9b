// The run report: one self-contained HTML page, shown in the runner's
// report view and saved by "Download report". Every text that comes from
// the run (names, paths, test names, errors) is escaped where it is put in.

import {
  CODE_CLASSES, STATUS_GLYPHS, averageTime, duration, failureLines, passRate, statusLabel, testsPassed,
  type RunItem, type Totals,
} from './run';

export interface ReportInput {
  folderName: string;
  root: string; // paths are shown relative to it
  iterations: number;
  cancelled: boolean;
  startedAt: number;
  finishedAt: number;
  generatedAt: number;
  items: RunItem[];
  totals: Totals;
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// The page loads nothing and runs nothing, wherever it is opened later.
const REPORT_POLICY = "default-src 'none'; style-src 'unsafe-inline'";

const STYLE = `
  :root { color-scheme: light; }
  body { margin: 0; padding: 32px; font: 14px/1.45 system-ui, 'DejaVu Sans', sans-serif; color: #1d1d22; background: #fff; }
  header .brand { color: #0f8f84; font-weight: 600; font-size: 12px; letter-spacing: .06em; text-transform: uppercase; }
  h1 { margin: 4px 0 6px; font-size: 22px; }
  .meta { color: #5b5b66; }
  .warn { color: #b45309; font-weight: 600; }
  .tiles { display: flex; flex-wrap: wrap; gap: 12px; margin: 20px 0 12px; }
  .tile { min-width: 120px; padding: 12px 14px; border: 1px solid #e3e3e8; border-radius: 8px; }
  .tile .label { color: #5b5b66; font-size: 12px; text-transform: uppercase; letter-spacing: .04em; }
  .tile .value { font-size: 22px; font-weight: 600; }
  .tile .sub { color: #5b5b66; font-size: 12px; }
  .meter { height: 6px; margin-top: 6px; border-radius: 3px; background: #f1d4d6; overflow: hidden; }
  .meter i { display: block; height: 100%; background: #2f9e6a; }
  .chips { display: flex; flex-wrap: wrap; gap: 6px; margin-bottom: 16px; }
  .chip { padding: 2px 10px; border-radius: 12px; background: #f1f1f4; font-size: 12px; }
  table { width: 100%; border-collapse: collapse; }
  th { text-align: left; font-size: 12px; color: #5b5b66; border-bottom: 1px solid #e3e3e8; padding: 6px 8px; }
  td { padding: 6px 8px; border-bottom: 1px solid #f0f0f3; vertical-align: top; }
  .iteration td { background: #f7f7f9; font-weight: 600; }
  .path { display: block; color: #80808a; font-size: 12px; }
  .bad { color: #c62f3c; font-weight: 600; }
  .s-ok { color: #2f9e6a; } .s-failed, .s-error { color: #c62f3c; } .s-skipped, .s-pending { color: #80808a; }
  .detail td { padding-top: 0; color: #5b5b66; font-size: 12px; }
  .detail ul { margin: 2px 0 4px; padding-left: 18px; }
  footer { margin-top: 24px; color: #80808a; font-size: 12px; }
`;

function relative(path: string, root: string): string {
  const base = root.replace(/\/+$/, '') + '/';
  return path.startsWith(base) ? path.slice(base.length) : path;
}

function tile(label: string, value: string, sub = '', extra = ''): string {
  return `<div class="tile"><div class="label">${escapeHtml(label)}</div><div class="value">${escapeHtml(value)}</div>`
    + `${sub ? `<div class="sub">${escapeHtml(sub)}</div>` : ''}${extra}</div>`;
}

function itemRows(item: RunItem, root: string): string {
  const label = statusLabel(item);
  const code = item.code === null ? '—' : String(item.code);
  const tests = item.tests.length ? `${testsPassed(item)}/${item.tests.length}` : '—';
  let html = `<tr class="item"><td class="s-${item.status}">${STATUS_GLYPHS[item.status]} ${escapeHtml(label)}</td>`
    + `<td>${escapeHtml(item.method)}</td>`
    + `<td>${escapeHtml(item.name)}<span class="path">${escapeHtml(relative(item.path, root))}</span></td>`
    + `<td${item.code !== null && item.code >= 400 ? ' class="bad"' : ''}>${escapeHtml(code)}</td>`
    + `<td>${item.timingMs === null ? '—' : escapeHtml(duration(item.timingMs))}</td>`
    + `<td>${escapeHtml(tests)}</td></tr>`;
  const lines = failureLines(item);
  if (lines.length) {
    const title = lines.length === 1 ? '1 failure' : `${lines.length} failures`;
    html += `<tr class="detail"><td></td><td colspan="5">${title}<ul>`
      + lines.map((l) => `<li>${escapeHtml(l)}</li>`).join('') + '</ul></td></tr>';
  }
  return html;
}

export function reportHtml(r: ReportInput): string {
  const t = r.totals;
  const ran = r.items.length - t.byStatus.skipped;
  const testsTotal = t.testsPassed + t.testsFailed;
  const started = new Date(r.startedAt).toLocaleString();
  const meta = [
    `Started ${escapeHtml(started)}`,
    escapeHtml(duration(Math.max(0, r.finishedAt - r.startedAt))),
    r.iterations === 1 ? '1 iteration' : `${r.iterations} iterations`,
    ...(r.cancelled ? ['<span class="warn">⚠ cancelled</span>'] : []),
  ].join(' · ');
  const tiles = [
    tile('Requests', String(ran), t.byStatus.skipped ? `+${t.byStatus.skipped} skipped` : ''),
    tile('Passed', String(t.byStatus.ok)),
    tile('Failed', String(t.byStatus.failed)),
    tile('Errored', String(t.byStatus.error)),
    ...(testsTotal
      ? [tile('Tests', `${t.testsPassed}/${testsTotal}`, `${passRate(t)}%`, `<div class="meter"><i style="width:${passRate(t)}%"></i></div>`)]
      : []),
  ].join('');
  const chips = [
    ...CODE_CLASSES.filter((c) => t.byClass[c] > 0).map((c) => `<span class="chip">${t.byClass[c]} × ${c}</span>`),
    ...(t.noResponse ? [`<span class="chip">${t.noResponse} × no response</span>`] : []),
  ].join('');
  let rows = '';
  let iteration = 0;
  for (const item of r.items) {
    if (r.iterations > 1 && item.iteration !== iteration) {
      iteration = item.iteration;
      rows += `<tr class="iteration"><td colspan="6">Iteration ${iteration}</td></tr>`;
    }
    rows += itemRows(item, r.root);
  }
  const folder = escapeHtml(r.folderName);
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="${REPORT_POLICY}">
<title>Run report — ${folder}</title>
<style>${STYLE}</style></head>
<body>
<header><div class="brand">Quoll · Run report</div><h1>${folder}</h1><div class="meta">${meta}</div></header>
<section class="tiles">${tiles}</section>
<section class="chips">${chips}</section>
<table><thead><tr><th>Status</th><th>Method</th><th>Name</th><th>Code</th><th>Time</th><th>Tests</th></tr></thead>
<tbody>${rows}</tbody></table>
<footer>Generated by Quoll · ${escapeHtml(new Date(r.generatedAt).toLocaleString())} · avg request ${escapeHtml(duration(averageTime(t)))}`
    + ` · total request time ${escapeHtml(duration(t.timeSum))}</footer>
</body></html>
`;
}
