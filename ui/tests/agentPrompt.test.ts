import { describe, expect, it } from 'vitest';
import { ANSWERS, headline, methodTone, moreWaiting, overrideLines, secondsLeft, secretsNote } from '../src/lib/agents/prompt';
import type { Prompt } from '../src/lib/agents/types';

const prompt = (fields: Partial<Prompt> = {}): Prompt => ({
  id: 1, client: 'claude-code', root: '/ws', path: 'users/create.request.yaml', name: 'Create user', environment: 'Staging',
  method: 'POST', url: 'https://api.test/users', body: null, overrides: {}, secrets: [], expiresAtMs: 60_000, ...fields,
});

describe('the agent prompt', () => {
  it('counts whole seconds up to the next one and never below 0', () => {
    const cases: [number, number][] = [
      [0, 60], [1, 60], [999, 60], [1000, 59], [59_001, 1], [59_999, 1], [60_000, 0], [75_000, 0],
    ];
    for (const [now, left] of cases) expect(secondsLeft(60_000, now), `at ${now}`).toBe(left);
  });

  it('says who wants to run what, where', () => {
    const cases: [Partial<Prompt>, string][] = [
      [{}, 'claude-code wants to run Create user (users/create.request.yaml, Staging)'],
      [{ client: '', environment: null }, 'An agent wants to run Create user (users/create.request.yaml)'],
      [{ name: '', environment: '' }, 'claude-code wants to run users/create.request.yaml (users/create.request.yaml)'],
    ];
    for (const [fields, text] of cases) expect(headline(prompt(fields))).toBe(text);
  });

  it('lists the values the agent chose and the secrets it would send', () => {
    expect(overrideLines(prompt({ overrides: { id: '7', name: 'a = b' } }))).toEqual(['id = 7', 'name = a = b']);
    expect(overrideLines(prompt({ overrides: undefined }))).toEqual([]);
    expect(secretsNote(prompt())).toBeNull();
    expect(secretsNote(prompt({ secrets: ['API key', 'Session'] }))).toBe("It would also send API key, Session, if that's approved under Secrets.");
  });

  it('counts the prompts queued behind the shown one', () => {
    expect([0, 1, 2, 5].map(moreWaiting)).toEqual([null, null, '1 more waiting', '4 more waiting']);
  });

  it('offers the five answers the core knows, each once', () => {
    expect(ANSWERS.map((a) => [a.answer, a.label])).toEqual([
      ['deny', 'Deny'], ['alwaysDeny', 'Always deny'], ['always', 'Always allow'], ['session', 'Allow for this session'], ['once', 'Allow once'],
    ]);
    expect(['DELETE', 'post', 'OPTIONS'].map(methodTone)).toEqual(['m-del', 'm-post', 'm-other']);
  });
});
