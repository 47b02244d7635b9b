// Choosing a file through the shell's dialog; null when cancelled. A
// failure (a chosen location without a local path, say) is an error notice.
import { shell } from '../bridge';
import { notices } from '../frame/ui.svelte';

export async function chooseFile(title: string | undefined, extensions?: string[]): Promise<string | null> {
  try {
    const filters = extensions ? [{ name: 'Certificates', extensions }] : undefined;
    const chosen = await shell.chooseFile(title, filters);
    return Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
  } catch (error) {
    notices.error('', error);
    return null;
  }
}
