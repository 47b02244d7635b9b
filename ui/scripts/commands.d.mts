// Types of the generator, for the tests that run it.
export const GOLDEN: string;
export const OUTPUT: string;
export interface ParsedArgument { key: string; optional: boolean; type: string }
export interface ParsedCommand { name: string; args: ParsedArgument[] }
export function parseGolden(text: string): ParsedCommand[];
export function generate(goldenText: string): string;
