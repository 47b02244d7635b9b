// A rendered request written out as a command or a snippet for another
// tool. Each format quotes for the language that reads it.

export interface KeyValue {
  key: string;
  value: string;
  enabled?: boolean;
}

export interface RenderedRequest {
  method: string;
  url: string;
  headers: KeyValue[];
  body: string;
}

export type CodeFormat = 'curl' | 'powershell' | 'fetch' | 'python' | 'httpie' | 'wget';

export const CODE_FORMATS: { id: CodeFormat; label: string }[] = [
  { id: 'curl', label: 'Copy as cURL' },
  { id: 'powershell', label: 'Copy as PowerShell' },
  { id: 'fetch', label: 'Copy as JavaScript (fetch)' },
  { id: 'python', label: 'Copy as Python (requests)' },
  { id: 'httpie', label: 'Copy as HTTPie' },
  { id: 'wget', label: 'Copy as wget' },
];

// POSIX shells: a single quote ends the quoted run, is given escaped, and
// a new run starts.
const sh = (text: string) => text.replace(/'/g, `'\\''`);
// PowerShell's single-quoted strings double the quote.
const ps = (text: string) => text.replace(/'/g, "''");
const json = (text: string) => JSON.stringify(text);

const CONTINUE = ' \\\n';

function curl(r: RenderedRequest, headers: KeyValue[]): string {
  const lines = [`curl -X ${r.method} '${sh(r.url)}'`];
  for (const h of headers) lines.push(`  -H '${sh(h.key)}: ${sh(h.value)}'`);
  if (r.body) lines.push(`  --data-raw '${sh(r.body)}'`);
  return lines.join(CONTINUE);
}

function powershell(r: RenderedRequest, headers: KeyValue[]): string {
  const lines: string[] = [];
  if (headers.length) {
    lines.push('$headers = @{');
    for (const h of headers) lines.push(`  '${ps(h.key)}' = '${ps(h.value)}'`);
    lines.push('}');
  }
  let call = `Invoke-RestMethod -Uri '${ps(r.url)}' -Method ${r.method}`;
  if (headers.length) call += ' -Headers $headers';
  if (r.body) call += ` -Body '${ps(r.body)}'`;
  lines.push(call);
  return lines.join('\n');
}

function fetchCode(r: RenderedRequest, headers: KeyValue[]): string {
  const members = [`  method: ${json(r.method)}`];
  if (headers.length)
    members.push(`  headers: {\n${headers.map((h) => `    ${json(h.key)}: ${json(h.value)}`).join(',\n')}\n  }`);
  if (r.body) members.push(`  body: ${json(r.body)}`);
  return `await fetch(${json(r.url)}, {\n${members.join(',\n')}\n});`;
}

function python(r: RenderedRequest, headers: KeyValue[]): string {
  let call = `response = requests.request(${json(r.method)}, ${json(r.url)}`;
  if (headers.length) call += `, headers={${headers.map((h) => `${json(h.key)}: ${json(h.value)}`).join(', ')}}`;
  if (r.body) call += `, data=${json(r.body)}`;
  return `import requests\n\n${call})`;
}

function httpie(r: RenderedRequest, headers: KeyValue[]): string {
  const words = [`http ${r.method} '${sh(r.url)}'`];
  for (const h of headers) words.push(`'${sh(h.key)}:${sh(h.value)}'`);
  if (r.body) words.push(`--raw '${sh(r.body)}'`);
  return words.join(' ');
}

function wget(r: RenderedRequest, headers: KeyValue[]): string {
  const lines = [`wget --method=${r.method}`];
  for (const h of headers) lines.push(`  --header='${sh(h.key)}: ${sh(h.value)}'`);
  if (r.body) lines.push(`  --body-data='${sh(r.body)}'`);
  lines.push(`  '${sh(r.url)}'`);
  return lines.join(CONTINUE);
}

export function requestAsCode(format: CodeFormat, rendered: RenderedRequest): string {
  const headers = rendered.headers.filter((h) => h.enabled !== false && h.key !== '');
  switch (format) {
    case 'curl':
      return curl(rendered, headers);
    case 'powershell':
      return powershell(rendered, headers);
    case 'fetch':
      return fetchCode(rendered, headers);
    case 'python':
      return python(rendered, headers);
    case 'httpie':
      return httpie(rendered, headers);
    case 'wget':
      return wget(rendered, headers);
  }
}
