// Opening an entry of the history: a tab with the stored request and its
// stored response, keyed by the entry's time and URL.

import { openStoredExchange } from '../response/actions';
import type { HistoryEntry } from '../response/types';
import { entryKey } from './group';

export function openHistoryEntry(entry: HistoryEntry): void {
  openStoredExchange(`h:${entryKey(entry)}`, entry.name || 'History', entry.spec, entry.response);
}
