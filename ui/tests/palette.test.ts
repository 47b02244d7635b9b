import { describe, expect, it } from 'vitest';
import { rankPalette, tierOf } from '../src/lib/palette/palette';
import { paletteEntries } from '../src/lib/palette/entries';

const entry = (title: string, subtitle?: string) => ({ title, subtitle });

describe('palette ranking', () => {
  it.each([
    ['new request', 'New request', '', 0],
    ['new', 'New request', '', 1],
    ['req', 'New request', '', 2],
    ['tls', 'Certificates', 'Client certificates, registered per host', null],
    ['quest', 'New request', '', 3],
    ['host', 'Certificates', 'Client certificates, registered per host', 4],
    ['client host', 'Certificates', 'Client certificates, registered per host', 5],
    ['nr', 'New request', '', 6],
    ['n', 'Settings', '', 3],
    ['x', 'New request', '', null],
    ['ab', 'a-b', '', 6],
    ['b', 'a-b', '', 2],
    ['get', 'List users', 'GET · users', 4],
  ])('%j against %j is tier %j', (query, title, subtitle, tier) => {
    expect(tierOf(query, title, subtitle)).toBe(tier);
  });

  it('puts subsequence matches after every title that contains the query', () => {
    const list = [entry('New request'), entry('Unrelated'), entry('Snr report'), entry('Partners')];
    expect(rankPalette(list, 'NR ').map((e) => e.title)).toEqual(['Unrelated', 'Snr report', 'New request', 'Partners']);
  });

  it('keeps list order within a tier and shows at most 60', () => {
    const many = Array.from({ length: 80 }, (_, i) => entry(`Item ${i}`));
    expect(rankPalette(many, '')).toHaveLength(60);
    const ranked = rankPalette(many, 'item');
    expect(ranked).toHaveLength(60);
    expect(ranked[0].title).toBe('Item 0');
    expect(ranked[59].title).toBe('Item 59');
  });

  it('needs two characters for the subsequence rule', () => {
    expect(tierOf('z', 'Zebra', '')).toBe(1);
    expect(tierOf('q', 'abc', '')).toBeNull();
  });
});

describe('palette entries', () => {
  it('lists the actions in their order, with their subtitles and shortcuts', () => {
    const noop = () => {};
    const actions = {
      newTab: noop, reopenTab: noop, toggleHistory: noop, showSummary: noop, showLog: noop, cycleTheme: noop, openWorkspace: noop,
      closeWorkspace: noop, newFolder: noop, newRequest: noop, newEnvironment: noop, docs: noop, openDialog: noop, useEnvironment: noop,
      openFolder: noop, openRequest: noop, openRecent: noop, sendRequest: noop, clearHistory: noop, openHistory: noop, saveRequest: noop,
      showAgents: noop,
    };
    const workspace = { root: '/w', name: 'W', nodes: [], environments: [], environmentPaths: [], globals: [] };
    const list = paletteEntries({ workspace, activeEnvId: null, recents: [], theme: 'light', historyPaused: false, requestTabActive: true }, actions);
    const shown = list.filter((e) => e.section === 'Action').map((e) => [e.title, e.subtitle ?? '', e.shortcut ?? '']);
    expect(shown).toEqual([
      ['Send request', '', 'Ctrl+Enter'], ['Save request', '', 'Ctrl+S'], ['New tab', '', 'Ctrl+T'], ['Reopen closed tab', '', 'Ctrl+Shift+T'],
      ['New WebSocket request', '', ''], ['New SSE request', '', ''], ['New gRPC request', '', ''], ['New MCP request', '', ''],
      ['Pause history recording', '', ''], ['Clear history', '', ''], ['Show workspace summary', '', ''],
      ['Show agents', 'Connected AI agents, activity, secrets and writes', ''], ['Connect MCP', 'Wire Quoll into an AI host', ''],
      ['Manage cookies', '', ''], ['Show warnings and errors', "This session's log", ''], ['Switch theme to auto', 'Currently light', ''],
      ['Settings', '', 'Ctrl+,'], ['Certificates', 'Client certificates, registered per host', ''], ['Open workspace', '', 'Ctrl+O'],
      ['Close workspace', '', ''], ['New folder', '', ''], ['New request', '', ''], ['New environment', '', ''],
      ['Documentation', 'quollapp.dev/docs', ''],
    ]);
  });
});
