// The send inputs (the shortcut, the palette's "Send request", the tree's
// send) act on the active tab's live view.

import { ensureEditor } from '../editor/session.svelte';
import { sending } from '../response/send.svelte';
import { app } from '../workspace/app.svelte';
import { shortcutAction } from './bar';
import { liveViews } from './sessions.svelte';

sending.live = (tab) => {
  // Only the active tab has views; another tab's would never be torn down.
  if (tab.id !== app.activeTabId) return;
  const requestTab = ensureEditor(tab);
  shortcutAction(liveViews(requestTab), String(requestTab.editor.protocol));
};
