// The response viewer's page-wide choices: the chosen view stays selected
// across sends and tab switches; pretty and wrap are kept in settings.

import { settings } from '../workspace/app.svelte';

export type ViewId = 'body' | 'preview' | 'headers' | 'cookies' | 'http' | 'tests' | 'console';

class ViewChoice {
  selected = $state<ViewId>('body');
  pretty = $state(settings.flag('responsePretty'));
  wrap = $state(settings.flag('responseWrap'));

  setPretty(on: boolean): void {
    this.pretty = on;
    settings.setFlag('responsePretty', on);
  }

  setWrap(on: boolean): void {
    this.wrap = on;
    settings.setFlag('responseWrap', on);
  }
}

export const viewChoice = new ViewChoice();
