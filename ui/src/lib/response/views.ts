// Which views a response offers and the text each view's copy button copies.

import { cookieRows } from './cookies';
import { isBinary } from './display';
import type { HttpResponseData } from './types';
import type { ViewId } from './view.svelte';

export interface ViewTab {
  id: ViewId;
  label: string;
  alert?: boolean;
}

export function viewTabs(response: HttpResponseData, nowMs: number): ViewTab[] {
  const tabs: ViewTab[] = [{ id: 'body', label: 'Body' }];
  if ((response.contentType ?? '').toLowerCase().includes('html') && !isBinary(response)) tabs.push({ id: 'preview', label: 'Preview' });
  tabs.push({ id: 'headers', label: `Headers (${response.headers.length})` });
  const cookies = cookieRows(response, nowMs).rows.length;
  if (cookies > 0) tabs.push({ id: 'cookies', label: `Cookies (${cookies})` });
  if (response.sentRequest) tabs.push({ id: 'http', label: 'HTTP' });
  if (response.tests.length > 0)
    tabs.push({ id: 'tests', label: `Tests (${response.tests.filter((t) => t.passed).length}/${response.tests.length})` });
  if (response.logs.length > 0 || response.scriptError) tabs.push({ id: 'console', label: 'Console', alert: !!response.scriptError });
  return tabs;
}

export function httpText(response: HttpResponseData): string {
  const sent = response.sentRequest;
  if (!sent) return '';
  const lines = [`${sent.method} ${sent.url} ${response.httpVersion}`, ...sent.headers.map((h) => `${h.key}: ${h.value}`)];
  return `${lines.join('\n')}\n\n${sent.body ?? ''}`;
}

export function testLines(response: HttpResponseData): string[] {
  return response.tests.map((t) => (t.passed ? `✓ ${t.name}` : `✗ ${t.name} — ${t.error ?? ''}`));
}

export function consoleLines(response: HttpResponseData): string[] {
  return [...(response.scriptError ? [`Script error: ${response.scriptError}`] : []), ...response.logs];
}

export function copyText(view: ViewId, response: HttpResponseData, shownBody: string, nowMs: number): string {
  switch (view) {
    case 'body':
    case 'preview':
      return shownBody;
    case 'headers':
      return response.headers.map((h) => `${h.key}: ${h.value}`).join('\n');
    case 'cookies':
      return cookieRows(response, nowMs).rows.map((c) => `${c.name}=${c.value}`).join('\n');
    case 'http':
      return httpText(response);
    case 'tests':
      return testLines(response).join('\n');
    case 'console':
      return consoleLines(response).join('\n');
  }
}
