import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { GOLDEN, OUTPUT, generate, parseGolden } from '../scripts/commands.mjs';
import { CommandError, toCommandError } from '../src/lib/bridge';
import { errorText } from '../src/lib/frame/notices';

describe('typed commands', () => {
  it('are generated from the current command table', () => {
    expect(readFileSync(OUTPUT, 'utf8')).toBe(generate(readFileSync(GOLDEN, 'utf8')));
  });

  it('read every argument form of the table', () => {
    const cases: [string, string, { key: string; optional: boolean; type: string }[]][] = [
      ['ping immediate', 'ping', []],
      ['take_launch_path immediate | LaunchPath', 'take_launch_path', []],
      ['agent_log immediate limit: optional integer', 'agent_log', [{ key: 'limit', optional: true, type: 'number' }]],
      ['cookies_set immediate domain: text, value: text', 'cookies_set',
        [{ key: 'domain', optional: false, type: 'string' }, { key: 'value', optional: false, type: 'string' }]],
      ['build_spec task env: optional Environment, extra: list of lists of Variable | WorkspaceGuard, ScriptTrust', 'build_spec',
        [{ key: 'env', optional: true, type: 'T.Environment' }, { key: 'extra', optional: false, type: 'T.Variable[][]' }]],
      ['oauth_refresh task vars: optional map of text', 'oauth_refresh',
        [{ key: 'vars', optional: true, type: 'Record<string, string>' }]],
      ['agent_pending_approve immediate acceptRisky: bool', 'agent_pending_approve',
        [{ key: 'acceptRisky', optional: false, type: 'boolean' }]],
    ];
    for (const [line, name, args] of cases) expect(parseGolden(line), line).toEqual([{ name, args }]);
  });

  it('refuse a type the page does not know instead of guessing', () => {
    expect(() => parseGolden('x task a: some thing')).toThrow(/unknown argument type/);
    expect(() => parseGolden('not a command line')).toThrow(/unreadable line/);
  });
});

describe('a failed command', () => {
  it('becomes a CommandError whose message is the core text', () => {
    const cases: [unknown, string, string | undefined][] = [
      ['request not found: a.yaml', 'request not found: a.yaml', undefined],
      [Object.freeze({ message: 'the vault is locked', code: null }), 'the vault is locked', undefined],
      [Object.freeze({ message: 'no such folder', code: 'store.NotFound' }), 'no such folder', 'store.NotFound'],
      [{ ok: false, value: 'envelope text', code: 'git.Spawn' }, 'envelope text', 'git.Spawn'],
      [new TypeError('Load failed'), 'Load failed', undefined],
      [{ reason: 1 }, '{"reason":1}', undefined],
    ];
    for (const [reason, message, code] of cases) {
      const error = toCommandError(reason);
      expect(error).toBeInstanceOf(CommandError);
      expect(error).toBeInstanceOf(Error);
      expect([error.message, error.code]).toEqual([message, code]);
      expect(errorText(error)).toBe(message);
    }
  });
});
