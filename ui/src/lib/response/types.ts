// The records of a send as the core answers them (camelCase JSON).

import type { KeyValue } from './copyAsCode';

export type { KeyValue };

export interface Timings {
  dnsMs: number;
  connectMs: number;
  waitingMs: number;
  downloadMs: number;
  totalMs: number;
  connections: number;
}

export interface RedirectHop {
  status: number;
  url: string;
  location: string;
}

export interface SetCookie {
  url: string;
  header: string;
}

export interface SentRequest {
  method: string;
  url: string;
  headers: KeyValue[];
  body: string | null;
}

export interface TestResult {
  name: string;
  passed: boolean;
  error?: string | null;
}

export interface HttpResponseData {
  status: number;
  statusText: string;
  httpVersion: string;
  timingMs: number;
  sizeBytes: number;
  contentType: string | null;
  headers: KeyValue[];
  body: string;
  bodyBase64: string | null;
  finalUrl: string;
  redirects?: RedirectHop[];
  setCookies?: SetCookie[];
  sentRequest?: SentRequest;
  timings?: Timings;
  tests: TestResult[];
  logs: string[];
  scriptError: string | null;
  envChanges: Record<string, string>;
}

// The resolved request; kept whole, since examples and history store it.
export interface HttpRequestSpec {
  method: string;
  url: string;
  headers: KeyValue[];
  query: KeyValue[];
  body: unknown;
  [key: string]: unknown;
}

export interface HistoryEntry {
  ts: number;
  name: string;
  method: string;
  url: string;
  status: number | null;
  timingMs: number | null;
  spec: HttpRequestSpec;
  response: HttpResponseData | null;
  sourcePath?: string | null;
}

export interface Example {
  id: string;
  name: string;
  ts: number;
  status: number;
  spec: HttpRequestSpec;
  response?: HttpResponseData | null;
}
