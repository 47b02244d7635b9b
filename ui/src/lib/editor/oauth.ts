// The OAuth 2.0 token's state line and the configuration the token
// commands take.
import type { Auth } from './model';

export interface TokenState {
  tokenRef: string;
  hasAccessToken: boolean;
  hasRefreshToken: boolean;
  expiresAt?: number | null; // seconds since the epoch
}

export function tokenStateText(state: TokenState | null, nowMs: number): string {
  if (!state || !state.hasAccessToken) return 'No token yet.';
  if (state.expiresAt === undefined || state.expiresAt === null) return 'Token acquired';
  const left = Math.floor(state.expiresAt - nowMs / 1000);
  return left > 0 ? `Token acquired (expires in ${left}s)` : 'Token acquired (expired)';
}

// The settings minus what the commands must not see.
export function oauthConfig(auth: Auth): Record<string, unknown> {
  const { type: _t, accessToken: _a, tokenRef: _r, secret: _s, ...config } = auth;
  return { clientSecretRef: '', ...config };
}
