// What the prompt dialog says about an agent's write request, and the five
// answers it offers.

import type { Prompt, PromptAnswer } from './types';

// How often the countdown is redrawn: twice a second keeps the shown
// second from lagging the real one by more than half a second.
export const COUNTDOWN_TICK_MS = 500;

// The whole seconds left, counted up so that "1s" shows until the end.
export function secondsLeft(expiresAtMs: number, nowMs: number): number {
  return Math.max(0, Math.ceil((expiresAtMs - nowMs) / 1000));
}

export function headline(prompt: Prompt): string {
  const who = prompt.client || 'An agent';
  const what = prompt.name || prompt.path;
  const where = prompt.environment ? `${prompt.path}, ${prompt.environment}` : prompt.path;
  return `${who} wants to run ${what} (${where})`;
}

// The variables the agent chose for this run, one "name = value" line each.
export function overrideLines(prompt: Prompt): string[] {
  return Object.entries(prompt.overrides ?? {}).map(([name, value]) => `${name} = ${value}`);
}

export function secretsNote(prompt: Prompt): string | null {
  const secrets = prompt.secrets ?? [];
  if (secrets.length === 0) return null;
  return `It would also send ${secrets.join(', ')}, if that's approved under Secrets.`;
}

export function moreWaiting(count: number): string | null {
  return count > 1 ? `${count - 1} more waiting` : null;
}

export interface AnswerChoice {
  answer: PromptAnswer;
  label: string;
  tooltip?: string;
}

// In the order shown, the safest first and the one-time allow last.
export const ANSWERS: AnswerChoice[] = [
  { answer: 'deny', label: 'Deny' },
  { answer: 'alwaysDeny', label: 'Always deny', tooltip: "Refuse this request whenever an agent tries it, until it's edited" },
  { answer: 'always', label: 'Always allow', tooltip: "Run this request (with any values) whenever an agent asks, until it's edited" },
  { answer: 'session', label: 'Allow for this session', tooltip: "Run this request (with any values) for the rest of this agent's session" },
  { answer: 'once', label: 'Allow once' },
];

// The colour class of a method, as the request editor shows it.
export function methodTone(method: string): string {
  const m = method.toUpperCase();
  if (m === 'DELETE') return 'm-del';
  return ['GET', 'POST', 'PUT', 'PATCH'].includes(m) ? `m-${m.toLowerCase()}` : 'm-other';
}
