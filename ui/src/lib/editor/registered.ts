// Which registered client certificate applies to a request is the core's
// to say: the page asks `resolve_tls` with no TLS of the request's own,
// so the answer is the registered entry's settings (variables substituted)
// or nothing, by the same matching that sends the request.

import { core } from '../bridge';
import type { Environment, TlsConfig } from '../coreTypes';
import { findReferences, type ScopeEntry } from './refs';

export interface RegisteredQuery {
  root: string;
  // The request's file; empty for a request not saved yet.
  path: string;
  url: string;
  env: Environment | null;
  globals: unknown[];
  local: unknown[];
}

const NO_TLS: TlsConfig = {
  caCertPath: '', clientCertPath: '', clientKeyPath: '', clientKeyPem: '', clientCertPassword: '', insecureSkipVerify: false,
};

export function isEmptyTls(tls: TlsConfig): boolean {
  return !tls.caCertPath && !tls.clientCertPath && !tls.clientKeyPath && !tls.clientKeyPem && !tls.clientKeyPemRef
    && !tls.insecureSkipVerify;
}

// The registered settings for the query's URL, or null when none apply or
// the URL cannot be resolved (a script value not yet allowed, say).
export async function registeredTls(query: RegisteredQuery): Promise<TlsConfig | null> {
  if (query.url.trim() === '') return null;
  try {
    const tls = await core.resolveTls({
      root: query.root, path: query.path, target: query.url, tls: NO_TLS, env: query.env, globals: query.globals, local: query.local,
    });
    return tls && !isEmptyTls(tls) ? tls : null;
  } catch {
    return null;
  }
}

// The host (and port, when written) a URL names, for the sentence that says
// a certificate registered for it applies; a URL without a scheme is read
// as https, as the core reads it.
export function targetHost(url: string): string {
  const text = url.trim();
  try {
    return new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : 'https://' + text).host;
  } catch {
    return text;
  }
}

// The URL with its references replaced by the values in scope, for that
// sentence only; secret and scripted values are not known here and leave
// the reference.
export function substituteKnown(text: string, scope: Map<string, ScopeEntry>): string {
  let out = '';
  let at = 0;
  for (const ref of findReferences(text)) {
    const entry = scope.get(ref.name);
    out += text.slice(at, ref.from) + (entry && !entry.secret && !entry.script ? entry.value : text.slice(ref.from, ref.to));
    at = ref.to;
  }
  return out + text.slice(at);
}
