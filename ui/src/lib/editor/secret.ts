// The secret field's states and texts.
import { hasReference } from './refs';

export const LOCK_ON = 'Secret — stored encrypted on this device, never in workspace files. Click to store as a plain value.';
export const LOCK_OFF = 'Plain value — saved into the workspace file as typed. Click to store encrypted as a secret.';
export const LOCK_REFERENCE =
  'Variable reference — saved into the workspace file as typed, not encrypted. The secret setting is kept for when this is replaced by a literal value.';
export const CLEARTEXT_WARNING =
  'Saved as cleartext in the workspace file — use a {{secret-variable}} or mark the field secret (lock) to keep it out of version control';
export const STORED_PLACEHOLDER = '•••••• (stored encrypted)';

export interface SecretValue {
  value: string;
  reference: string; // empty: none
  secret: boolean;
}

// Secret when flagged, or when only a stored reference holds the value.
export function isSecret(v: SecretValue): boolean {
  return v.secret || (v.value === '' && v.reference !== '');
}

export function lockTooltip(v: SecretValue): string {
  if (!isSecret(v)) return LOCK_OFF;
  return hasReference(v.value) ? LOCK_REFERENCE : LOCK_ON;
}

export function warnsCleartext(v: SecretValue): boolean {
  return !isSecret(v) && v.value !== '' && !hasReference(v.value);
}
