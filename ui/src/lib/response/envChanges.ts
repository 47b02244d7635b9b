// Environment changes that a post-response script made, written into the
// active environment's variables.

export interface EnvVariable {
  key: string;
  value: string;
  enabled?: boolean;
  secret?: boolean;
  script?: boolean;
  reference?: string;
}

// A changed key gets its new value and is enabled; a new key is appended as
// a plain variable.
export function applyEnvChanges(variables: EnvVariable[], changes: Record<string, string>): EnvVariable[] {
  const has = (key: string) => Object.prototype.hasOwnProperty.call(changes, key);
  const next = variables.map((v) => (has(v.key) ? { ...v, value: changes[v.key], enabled: true } : v));
  for (const [key, value] of Object.entries(changes)) {
    if (!variables.some((v) => v.key === key))
      next.push({ key, value, enabled: true, secret: false, script: false, reference: '' });
  }
  return next;
}

