// Choosing a file through the shell's dialog; null when cancelled.
import { call } from '../bridge';
import { notices } from '../frame/ui.svelte';

export async function chooseFile(title: string, extensions?: string[]): Promise<string | null> {
  try {
    const filters = extensions ? [{ name: 'Certificates', extensions }] : undefined;
    const chosen = await call<string | string[] | null>('plugin:dialog|open', { directory: false, multiple: false, title, filters });
    return Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
  } catch (error) {
    notices.error('', error);
    return null;
  }
}
