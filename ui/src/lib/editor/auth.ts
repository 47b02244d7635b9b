// Auth types, where each keeps its one secret credential, and the read-only
// form of inherited settings.

import type { Auth } from './model';
import type { SecretValue } from './secret';

export const AUTH_TYPES = [
  { id: 'inherit', label: 'Inherit from parent' },
  { id: 'none', label: 'No Auth' },
  { id: 'bearer', label: 'Bearer Token' },
  { id: 'basic', label: 'Basic Auth' },
  { id: 'digest', label: 'Digest Auth' },
  { id: 'sigv4', label: 'AWS Signature v4' },
  { id: 'apiKey', label: 'API Key' },
  { id: 'oauth2', label: 'OAuth 2.0' },
] as const;

const CREDENTIAL: Record<string, [string, string]> = {
  bearer: ['token', 'tokenRef'],
  basic: ['password', 'passwordRef'],
  digest: ['password', 'passwordRef'],
  sigv4: ['secretKey', 'secretKeyRef'],
  apiKey: ['value', 'valueRef'],
  oauth2: ['clientSecret', 'clientSecretRef'],
};

export function credentialOf(auth: Auth): { valueKey: string; current: SecretValue } | null {
  const keys = CREDENTIAL[auth.type];
  if (!keys) return null;
  const [valueKey, refKey] = keys;
  return { valueKey, current: { value: String(auth[valueKey] ?? ''), reference: String(auth[refKey] ?? ''), secret: auth.secret === true } };
}

export function withCredential(auth: Auth, next: SecretValue): Auth {
  const keys = CREDENTIAL[auth.type];
  if (!keys) return auth;
  const [valueKey, refKey] = keys;
  const out: Auth = { ...auth, [valueKey]: next.value };
  if (next.reference) out[refKey] = next.reference;
  else delete out[refKey];
  if (next.secret) out.secret = true;
  else delete out.secret;
  return out;
}

const LABELS: Record<string, string> = {
  token: 'Token', username: 'Username', password: 'Password', accessKey: 'Access key', secretKey: 'Secret key',
  sessionToken: 'Session token', region: 'Region', service: 'Service', key: 'Key', value: 'Value', location: 'Add to',
  grant: 'Grant', authUrl: 'Auth URL', tokenUrl: 'Token URL', clientId: 'Client ID', clientSecret: 'Client Secret', scope: 'Scope',
  redirectPort: 'Redirect port', usePkce: 'Use PKCE (S256)',
};

// Inherited settings as rows: secrets as "••••••", references as written,
// "—" for empty (the table shows it).
export function displayAuthRows(auth: Auth): { key: string; value: string }[] {
  const type = AUTH_TYPES.find((t) => t.id === auth.type)?.label ?? auth.type;
  const rows = [{ key: 'Type', value: type }];
  const credential = credentialOf(auth);
  for (const [key, label] of Object.entries(LABELS)) {
    if (!(key in auth)) continue;
    let value = String(auth[key] ?? '');
    if (credential && key === credential.valueKey) {
      const c = credential.current;
      if (c.value.includes('{{')) value = c.value;
      else if (c.secret || c.reference || c.value) value = c.value === '' && !c.reference ? '' : '••••••';
    }
    rows.push({ key: label, value });
  }
  return rows;
}
