import { describe, expect, it } from 'vitest';
import { captureWarning, outputDraft, outputForSave, secretTargets, type CaptureRow } from '../src/lib/agents/output';
import { fromStored, saveForm, type StoredRequest } from '../src/lib/editor/model';

const staging = {
  name: 'Staging',
  variables: [
    { key: 'token', secret: true, reference: 'r1' },
    { key: 'plain', value: 'x' },
    { key: 'computed', value: 'Date.now()', secret: true, script: true },
  ],
};
const body = (path: string, into: string): CaptureRow => ({ from: 'body', path, into });

describe('agent output settings', () => {
  it('saves only what says something, and nothing for the defaults', () => {
    const cases: { name: string; draft: Parameters<typeof outputForSave>[0]; saved: unknown }[] = [
      { name: 'defaults', draft: { secret: false, capture: [] }, saved: undefined },
      { name: 'only half-filled rows', draft: { secret: false, capture: [body('/a', ''), body(' ', 'token')] }, saved: undefined },
      { name: 'hidden only', draft: { secret: true, capture: [body('', '')] }, saved: { secret: true } },
      {
        name: 'captures without hiding',
        draft: { secret: false, capture: [body('/access_token', 'token'), { from: 'header', path: 'X-Session', into: 'session' }, body('/x', '')] },
        saved: { capture: [body('/access_token', 'token'), { from: 'header', path: 'X-Session', into: 'session' }] },
      },
    ];
    for (const c of cases) expect(outputForSave(c.draft), c.name).toEqual(c.saved);
  });

  it('goes through the request editor unchanged and is left out when absent', () => {
    const stored: StoredRequest = {
      id: 'r', name: 'Login', method: 'POST', url: 'https://h/login',
      agentOutput: { secret: true, capture: [{ from: 'header', path: 'X-Session', into: 'session' }] },
    };
    expect(saveForm(fromStored(stored)).agentOutput).toEqual(stored.agentOutput);
    const plain = saveForm(fromStored({ id: 'r', name: 'Plain', method: 'GET', url: 'https://h/' }));
    expect('agentOutput' in plain).toBe(false);
    expect(outputDraft({ capture: [{ from: 'odd', path: 1 }] })).toEqual({ secret: false, capture: [body('', '')] });
  });

  it('suggests the secret, non-ƒx variables of the active environment', () => {
    expect(secretTargets(staging)).toEqual(['token']);
    expect(secretTargets(null)).toEqual([]);
  });

  it('shows at most one warning for a filled row, the most basic first', () => {
    const cases: { name: string; row: CaptureRow; env: typeof staging | null; warning: string | null }[] = [
      { name: 'half filled', row: body('access_token', ''), env: null, warning: null },
      { name: 'not a pointer, no environment', row: body('access_token', 'token'), env: null, warning: 'A body path is a JSON pointer: start it with /' },
      { name: 'pointer fixed, no environment', row: body('/access_token', 'token'), env: null, warning: 'Select an environment to save into' },
      { name: 'header names need no slash', row: { from: 'header', path: 'X-Session', into: 'token' }, env: staging, warning: null },
      { name: 'a plain variable', row: body('/a', 'plain'), env: staging, warning: "{{plain}} isn't a secret variable in Staging" },
      { name: 'a computed secret', row: body('/a', 'computed'), env: staging, warning: "{{computed}} isn't a secret variable in Staging" },
      { name: 'unknown variable', row: body('/a', 'nope'), env: staging, warning: "{{nope}} isn't a secret variable in Staging" },
      { name: 'a secret', row: body('/a', 'token'), env: staging, warning: null },
    ];
    for (const c of cases) expect(captureWarning(c.row, c.env), c.name).toBe(c.warning);
  });
});
