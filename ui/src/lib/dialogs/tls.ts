// The TLS client settings of a request or a registered host, and the short
// summary the certificates dialog shows for a collapsed entry.

export interface Tls {
  caCertPath: string;
  clientCertPath: string;
  clientKeyPath: string;
  clientKeyPem?: string;
  clientKeyPemRef?: string;
  clientCertPassword: string;
  clientCertPasswordRef?: string;
  insecureSkipVerify: boolean;
}

export function emptyTls(): Tls {
  return { caCertPath: '', clientCertPath: '', clientKeyPath: '', clientKeyPem: '', clientCertPassword: '', insecureSkipVerify: false };
}

export function toTls(raw: unknown): Tls {
  const t = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const text = (k: string) => (typeof t[k] === 'string' ? (t[k] as string) : '');
  return {
    caCertPath: text('caCertPath'), clientCertPath: text('clientCertPath'), clientKeyPath: text('clientKeyPath'),
    clientKeyPem: text('clientKeyPem'), clientKeyPemRef: text('clientKeyPemRef'), clientCertPassword: text('clientCertPassword'),
    clientCertPasswordRef: text('clientCertPasswordRef'), insecureSkipVerify: t.insecureSkipVerify === true,
  };
}

export function isPkcs12(path: string): boolean {
  return /\.(p12|pfx)$/i.test(path.trim());
}

export function tlsSummary(tls: Tls): string {
  const parts: string[] = [];
  if (tls.caCertPath.trim()) parts.push('CA bundle');
  if (tls.clientCertPath.trim()) parts.push('Client cert');
  if (tls.clientKeyPath.trim() || tls.clientKeyPem || tls.clientKeyPemRef) parts.push('Client key');
  if (tls.clientCertPassword || tls.clientCertPasswordRef) parts.push(isPkcs12(tls.clientCertPath) ? 'PKCS#12 password' : 'Key password');
  if (tls.insecureSkipVerify) parts.push('Verification disabled');
  return parts.length ? parts.join(' · ') : 'nothing configured';
}
