import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen } from '../../host/client';
import type { Dataset } from '../../host/types';
import { defaultPreferences, editor, settings } from '../../stores';
import { type Answers, argsOf, deferred, scriptInvoke } from '../../test-support/back-end';
import { loseFocus } from '../../test-support/focus';
import App from '../App.vue';

vi.mock('../../host/client', () => ({ invoke: vi.fn(), listen: vi.fn(), keep: vi.fn(), kept: () => null }));

enableAutoUnmount(afterEach);

const call = vi.mocked(invoke);
const subscribe = vi.mocked(listen);

const PREVIEW = {
  columns: [
    { name: 'n', type: 'INTEGER' },
    { name: 'label', type: 'VARCHAR' },
  ],
  rows: [['1', 'one']],
  total: 1,
};

function dataset(name: string, kind = 'CSV', columns = [{ name: 'id', type: 'BIGINT' }], count = 1): Dataset {
  return { name, kind, columns, count };
}

/**
 * A scripted back end behind the command client, over a few defaults. A handler may return a
 * promise to hold the call open. Unlisted commands answer null.
 */
function backEnd(handlers: Answers = {}) {
  const state = { tables: [] as Dataset[] };
  scriptInvoke(
    call,
    {
      configure: null,
      product_status: () => ({ version: '1.0.0', notices: true, updates: false }),
      tables: () => state.tables,
      run_query: PREVIEW,
      library_index: () => ({ queries: [], workspaces: [], recent: [] }),
      ...handlers,
    },
    'null',
  );
  return state;
}

const commands = (name: string) => argsOf(call, name);

async function mountApp() {
  const wrapper = mount(App, { attachTo: document.body });
  await flushPromises();
  return wrapper;
}

type Wrapper = Awaited<ReturnType<typeof mountApp>>;

function button(wrapper: Wrapper, text: string, within = '') {
  const found = wrapper
    .findAll(`${within} button`)
    .find((b) => b.text() === text || b.attributes('aria-label') === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

const statusOf = (wrapper: Wrapper) => wrapper.get('footer [role="status"]').text();
const errorOf = (wrapper: Wrapper) => wrapper.find('main .error').text().replace(/\s+$/, '');

function setTabs(tabs: { title: string; sql: string }[], active = 0) {
  editor.tabs = tabs.map((tab) => ({ ...tab }));
  editor.active = active;
}

beforeEach(() => {
  call.mockReset();
  subscribe.mockReset();
  subscribe.mockReturnValue(() => {});
  Object.assign(settings, defaultPreferences());
  setTabs([{ title: 'Query 1', sql: '' }]);
  localStorage.clear();
});

afterEach(() => {
  document.body.innerHTML = '';
  vi.unstubAllGlobals();
});

describe('start', () => {
  it('sends the stored limits, then subscribes to drops, and unsubscribes at unmount', async () => {
    settings.memory = 1024;
    settings.threads = 4;
    const unlisten = vi.fn();
    subscribe.mockReturnValue(unlisten);
    backEnd();
    const wrapper = await mountApp();
    expect(commands('configure')).toEqual([{ limits: { memory: 1024, threads: 4 } }]);
    expect(subscribe).toHaveBeenCalledWith('korvelle-drop', expect.any(Function));
    expect(call.mock.invocationCallOrder[0]).toBeLessThan(subscribe.mock.invocationCallOrder[0]!);
    expect(statusOf(wrapper)).toBe('Ready');
    expect(wrapper.get('.empty').text()).toContain('Drop local files here');
    expect(wrapper.get('.empty').text()).toContain('CSV, TSV, JSON, NDJSON, JSONL, Parquet');
    wrapper.unmount();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it('shows a failed configure in the error line', async () => {
    backEnd({ configure: () => Promise.reject('Memory limit out of range.') });
    const wrapper = await mountApp();
    expect(errorOf(wrapper)).toBe('Memory limit out of range.');
    expect(statusOf(wrapper)).toBe('Action failed');
  });

  it('lists the tables the back end holds only when loaded again after the web process ended', async () => {
    const state = backEnd();
    state.tables = [dataset('people')];
    let wrapper = await mountApp();
    expect(commands('tables')).toEqual([]);
    expect(wrapper.findAll('aside .dataset')).toHaveLength(0);
    wrapper.unmount();

    history.replaceState(null, '', '#reloaded');
    try {
      wrapper = await mountApp();
      expect(commands('tables')).toHaveLength(1);
      expect(call.mock.calls.map(([command]) => command).slice(-2)).toEqual(['configure', 'tables']);
      expect(wrapper.findAll('aside .dataset').map((entry) => entry.get('.table-name strong').text())).toEqual([
        'people',
      ]);
      expect(statusOf(wrapper)).toBe('Ready');
    } finally {
      history.replaceState(null, '', location.pathname);
    }
  });
});

describe('opening files', () => {
  function withFiles(files: string[], state = backEnd()) {
    const imported: string[][] = [];
    backEnd({
      pick_files: () => files,
      import_files: (args: Record<string, unknown>) => {
        imported.push(args.names as string[]);
        state.tables = [...state.tables, ...(args.names as string[]).map((name) => dataset(name))];
        return true;
      },
      tables: () => state.tables,
    });
    return { imported, state };
  }

  it('imports into a blank tab and runs SELECT * on the last table', async () => {
    const { imported } = withFiles(['Sales 2024.csv', 'Sales 2024.tsv']);
    const wrapper = await mountApp();
    await button(wrapper, 'Open files').trigger('click');
    await flushPromises();
    expect(commands('pick_files')).toEqual([{ dropped: false }]);
    expect(imported).toEqual([['sales_2024', 'sales_2024_2']]);
    expect(editor.tabs[0]!.sql).toBe('SELECT *\nFROM "sales_2024_2";');
    expect(commands('run_query')).toEqual([{ sql: 'SELECT *\nFROM "sales_2024_2"', id: expect.any(Number) }]);
    expect(statusOf(wrapper)).toBe('Files loaded');
    expect(wrapper.find('.grid').exists()).toBe(true);
    expect(wrapper.findAll('.dataset')).toHaveLength(2);
  });

  it('leaves a tab with text alone and runs nothing', async () => {
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    withFiles(['orders.csv']);
    const wrapper = await mountApp();
    await button(wrapper, 'Open files').trigger('click');
    await flushPromises();
    expect(editor.tabs[0]!.sql).toBe('SELECT 1');
    expect(commands('run_query')).toEqual([]);
    expect(statusOf(wrapper)).toBe('Files loaded');
  });

  it('avoids the names of the tables listed, in any case', async () => {
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    let files = ['orders.csv', 'orders.tsv'];
    const state = backEnd();
    const { imported } = withFiles([], state);
    const handlers = call.getMockImplementation()!;
    call.mockImplementation(async (command: string, args?: object) =>
      command === 'pick_files' ? files : handlers(command, args),
    );
    const wrapper = await mountApp();
    await button(wrapper, 'Open files').trigger('click');
    await flushPromises();
    files = ['ORDERS.csv'];
    await button(wrapper, 'Open files').trigger('click');
    await flushPromises();
    expect(imported).toEqual([['orders', 'orders_2'], ['orders_3']]);
  });

  it('a cancelled dialog changes nothing but the error line', async () => {
    backEnd({ configure: () => Promise.reject('first'), pick_files: () => [] });
    const wrapper = await mountApp();
    expect(statusOf(wrapper)).toBe('Action failed');
    await button(wrapper, 'Open files').trigger('click');
    await flushPromises();
    expect(commands('import_files')).toEqual([]);
    expect(statusOf(wrapper)).toBe('Action failed');
    expect(wrapper.find('main .error').exists()).toBe(false);
  });

  it('shows the warning when the recent list could not be written', async () => {
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    backEnd({ pick_files: () => ['a.csv'], import_files: () => false });
    const wrapper = await mountApp();
    await button(wrapper, 'Open files').trigger('click');
    await flushPromises();
    expect(errorOf(wrapper)).toBe('Files loaded, but recent files could not be saved.');
    expect(statusOf(wrapper)).toBe('Files loaded');
  });

  it('a failing automatic run fails the action but keeps the new table listed', async () => {
    const state = backEnd();
    withFiles(['bad.csv'], state);
    const handlers = call.getMockImplementation()!;
    call.mockImplementation(async (command: string, args?: object) =>
      command === 'run_query' ? Promise.reject('Conversion Error: bad value') : handlers(command, args),
    );
    const wrapper = await mountApp();
    await button(wrapper, 'Open files').trigger('click');
    await flushPromises();
    expect(errorOf(wrapper)).toBe('Conversion Error: bad value');
    expect(statusOf(wrapper)).toBe('Action failed');
    expect(wrapper.get('.dataset .table-name').text()).toContain('bad');
  });

  it('opens a dropped batch, but not while a dialog is open', async () => {
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    withFiles(['dropped.parquet']);
    const wrapper = await mountApp();
    const onDrop = subscribe.mock.calls[0]![1];

    await button(wrapper, 'Preferences').trigger('click');
    await flushPromises();
    onDrop(null);
    await flushPromises();
    expect(commands('pick_files')).toEqual([]);

    await button(wrapper, 'Close dialog', 'dialog.library').trigger('click');
    onDrop(null);
    await flushPromises();
    expect(commands('pick_files')).toEqual([{ dropped: true }]);
    expect(statusOf(wrapper)).toBe('Files loaded');
  });

  it('marks the page while something is dragged over it; a drop on the page opens nothing', async () => {
    backEnd({ pick_files: () => ['a.csv'] });
    const wrapper = await mountApp();
    const root = wrapper.get('.korvelle');
    for (const [event, dragging] of [
      ['dragover', true],
      ['dragleave', false],
      ['dragover', true],
      ['drop', false],
    ] as const) {
      await root.trigger(event);
      expect(root.classes('dragging'), event).toBe(dragging);
    }
    await flushPromises();
    expect(commands('pick_files')).toEqual([]);
  });
});

describe('one action at a time', () => {
  it('drops clicks, shortcuts and drops while an action runs', async () => {
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    const run = deferred<unknown>();
    backEnd({ run_query: () => run.promise, pick_files: () => ['x.csv'] });
    const wrapper = await mountApp();
    await button(wrapper, 'Run').trigger('click');
    expect(statusOf(wrapper)).toBe('Running query…');
    expect(wrapper.get('.korvelle').attributes('aria-busy')).toBe('true');
    expect(button(wrapper, 'Open files').attributes('disabled')).toBeDefined();
    expect(button(wrapper, 'Stop').attributes('disabled')).toBeUndefined();

    subscribe.mock.calls[0]![1](null);
    wrapper.getComponent({ name: 'SqlEditor' }).vm.$emit('run');
    await flushPromises();
    expect(commands('pick_files')).toEqual([]);
    expect(commands('run_query')).toHaveLength(1);

    run.resolve(PREVIEW);
    await flushPromises();
    expect(statusOf(wrapper)).toBe('Query complete');
    expect(wrapper.get('.timing').text()).toMatch(/^\d+\.\d ms$/);
    expect(wrapper.get('.stats').text()).toContain('1 row');
    expect(wrapper.get('.stats').text()).toContain('2 columns');
  });

  it('cuts a long failure to 1,500 units and marks the action failed', async () => {
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    const long = `${'é'.repeat(1499)}xyz`;
    backEnd({ run_query: () => Promise.reject(long) });
    const wrapper = await mountApp();
    await button(wrapper, 'Run').trigger('click');
    await flushPromises();
    expect(errorOf(wrapper)).toBe(`${'é'.repeat(1499)}x`);
    expect(statusOf(wrapper)).toBe('Action failed');
    await button(wrapper, 'Dismiss error').trigger('click');
    expect(wrapper.find('main .error').exists()).toBe(false);
  });

  it('shows a page refusal by its message alone and removes the previous result', async () => {
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    backEnd();
    const wrapper = await mountApp();
    await button(wrapper, 'Run').trigger('click');
    await flushPromises();
    expect(wrapper.find('.grid').exists()).toBe(true);

    editor.tabs[0]!.sql = '  ';
    await flushPromises();
    expect(button(wrapper, 'Run').attributes('disabled')).toBeDefined();
    wrapper.getComponent({ name: 'SqlEditor' }).vm.$emit('run');
    await flushPromises();
    expect(errorOf(wrapper)).toBe('Enter a SQL query.');
    expect(wrapper.find('.grid').exists()).toBe(false);
    expect(commands('run_query')).toHaveLength(1);
  });
});

describe('running', () => {
  it('runs only the selected text when there is a selection', async () => {
    setTabs([{ title: 'Query 1', sql: 'SELECT 1;\nSELECT 2;' }]);
    backEnd();
    const wrapper = await mountApp();
    const area = wrapper.get('textarea').element as HTMLTextAreaElement;
    area.setSelectionRange(10, 19);
    await button(wrapper, 'Run').trigger('click');
    await flushPromises();
    expect(commands('run_query')).toEqual([{ sql: 'SELECT 2', id: expect.any(Number) }]);
  });

  it.each([
    ["SELECT 'please update me'", 1],
    ['SELECT updated_at FROM t', 0],
    ['SELECT 1', 0],
  ])('%s fetches the table list %i time(s) in all', async (sql, times) => {
    setTabs([{ title: 'Query 1', sql }]);
    backEnd();
    const wrapper = await mountApp();
    await button(wrapper, 'Run').trigger('click');
    await flushPromises();
    expect(commands('tables')).toHaveLength(times);
  });

  it('remembers a run that answered, not one that failed', async () => {
    setTabs([{ title: 'Query 1', sql: ' SELECT 1 ' }]);
    let fail = false;
    backEnd({ run_query: () => (fail ? Promise.reject('Binder Error') : PREVIEW) });
    const wrapper = await mountApp();
    await button(wrapper, 'Run').trigger('click');
    await flushPromises();
    fail = true;
    editor.tabs[0]!.sql = 'SELECT nope';
    await flushPromises();
    await button(wrapper, 'Run').trigger('click');
    await flushPromises();
    const entries = wrapper.findAll('.history-list .entry').map((entry) => entry.text());
    expect(entries).toEqual(['SELECT 1']);
  });

  it('Stop cancels the run, which ends as a status and not as an error', async () => {
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    const run = deferred<unknown>();
    backEnd({
      run_query: () => run.promise,
      cancel_query: () => {
        run.reject('INTERRUPT Error: Interrupted!');
        return null;
      },
    });
    const wrapper = await mountApp();
    await button(wrapper, 'Run').trigger('click');
    const id = (commands('run_query')[0] as { id: number }).id;
    await button(wrapper, 'Stop').trigger('click');
    await vi.waitFor(() => expect(statusOf(wrapper)).toBe('Query cancelled'));
    expect(commands('cancel_query')).toEqual([{ id }]);
    expect(wrapper.find('main .error').exists()).toBe(false);
    expect(button(wrapper, 'Run').exists()).toBe(true);
  });

  it('reports a failed cancel and keeps the run going', async () => {
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    const run = deferred<unknown>();
    backEnd({
      run_query: () => run.promise,
      cancel_query: () => Promise.reject('poisoned lock: another task failed inside'),
    });
    const wrapper = await mountApp();
    await button(wrapper, 'Run').trigger('click');
    await button(wrapper, 'Stop').trigger('click');
    await flushPromises();
    expect(errorOf(wrapper)).toBe('Unable to stop this query. Try again.');
    expect(statusOf(wrapper)).toBe('Running query…');
    run.resolve(PREVIEW);
    await flushPromises();
    expect(statusOf(wrapper)).toBe('Query complete');
  });
});

describe('the sample', () => {
  it('creates the tables once and runs its query in a tab "Sample orders"', async () => {
    const state = backEnd();
    backEnd({
      load_sample: () => {
        state.tables = [dataset('customers', 'Sample'), dataset('orders', 'Sample')];
        return null;
      },
      tables: () => state.tables,
    });
    const wrapper = await mountApp();
    await button(wrapper, 'Try sample orders').trigger('click');
    await flushPromises();
    expect(commands('load_sample')).toHaveLength(1);
    expect(editor.tabs.map((tab) => tab.title)).toEqual(['Sample orders']);
    expect(editor.tabs[0]!.sql).toBe(
      [
        'SELECT country, count(*) AS orders, round(sum(amount), 2) AS revenue',
        'FROM customers JOIN orders USING (customer_id)',
        "WHERE status = 'paid'",
        'GROUP BY country',
        'ORDER BY revenue DESC;',
      ].join('\n'),
    );
    expect(statusOf(wrapper)).toBe('Query complete');
    // Sample tables offer no reload or remove.
    expect(
      wrapper
        .findAll('.dataset')
        .at(0)!
        .findAll('.actions button')
        .map((b) => b.text()),
    ).toEqual(['SELECT *', 'DESCRIBE', 'SUMMARIZE', 'Count rows']);

    await button(wrapper, 'Load sample').trigger('click');
    await flushPromises();
    expect(commands('load_sample')).toHaveLength(1);
    expect(editor.tabs.map((tab) => tab.title)).toEqual(['Sample orders', 'Sample orders']);
    expect(commands('run_query')).toHaveLength(2);
    expect(statusOf(wrapper)).toBe('Query complete');
  });

  it.each([[['orders.csv']], [['customers.csv', 'orders.parquet']]])(
    'refuses after importing %o and creates nothing',
    async (files) => {
      setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
      const state = backEnd();
      backEnd({
        pick_files: () => files,
        import_files: (args: Record<string, unknown>) => {
          state.tables = (args.names as string[]).map((name) => dataset(name));
          return true;
        },
        tables: () => state.tables,
      });
      const wrapper = await mountApp();
      await button(wrapper, 'Open files').trigger('click');
      await flushPromises();
      await button(wrapper, 'Load sample').trigger('click');
      await flushPromises();
      expect(commands('load_sample')).toEqual([]);
      expect(errorOf(wrapper)).toBe('The sample needs the names customers and orders. Existing tables were kept.');
      expect(statusOf(wrapper)).toBe('Action failed');
      expect(editor.tabs).toHaveLength(1);
    },
  );
});

describe('explorer', () => {
  const columns = (...names: string[]) => names.map((name) => ({ name, type: 'VARCHAR' }));

  it('collapses more than three tables, and a search expands and filters them', async () => {
    const state = backEnd();
    state.tables = [
      dataset('alpha', 'CSV', columns('id')),
      dataset('beta', 'CSV', columns('city')),
      dataset('gamma', 'CSV', columns('City_code')),
      dataset('delta', 'CSV', columns('x')),
    ];
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    backEnd({ pick_files: () => ['e.csv'], import_files: () => true, tables: () => state.tables });
    const wrapper = await mountApp();
    await button(wrapper, 'Open files').trigger('click');
    await flushPromises();
    const open = () => wrapper.findAll('.dataset').map((d) => (d.element as HTMLDetailsElement).open);
    expect(open()).toEqual([false, false, false, false]);

    await wrapper.get('input[type="search"]').setValue('  CITY ');
    expect(wrapper.findAll('.dataset .table-name strong').map((s) => s.text())).toEqual(['beta', 'gamma']);
    expect(open()).toEqual([true, true]);

    await wrapper.get('input[type="search"]').setValue('nothing');
    expect(wrapper.text()).toContain('No matching tables');

    // Spaces alone filter nothing out, but the search field is no longer empty.
    await wrapper.get('input[type="search"]').setValue('  ');
    expect(open()).toEqual([true, true, true, true]);
  });

  it('counts rows in place and shows the en-US format, always as "rows"', async () => {
    const state = backEnd();
    state.tables = [dataset('t', 'CSV', [{ name: 'id', type: 'BIGINT' }], 5)];
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    backEnd({ pick_files: () => ['t.csv'], import_files: () => true, tables: () => state.tables, count_rows: 1 });
    const wrapper = await mountApp();
    await button(wrapper, 'Open files').trigger('click');
    await flushPromises();
    expect(wrapper.get('.actions').text()).toContain('5 rows');
    await button(wrapper, 'Count rows').trigger('click');
    await flushPromises();
    expect(commands('count_rows')).toEqual([{ name: 't' }]);
    expect(wrapper.get('.actions').text()).toContain('1 rows');
    expect(statusOf(wrapper)).toBe('Rows counted');

    backEnd({ count_rows: 1234567 });
    await button(wrapper, 'Count rows').trigger('click');
    await flushPromises();
    expect(wrapper.get('.actions').text()).toContain('1,234,567 rows');
  });

  it('picks the column icon by type', async () => {
    const state = backEnd();
    state.tables = [
      dataset('t', 'CSV', [
        { name: 'a', type: 'DECIMAL(10,2)' },
        { name: 'b', type: 'TIMESTAMP' },
        { name: 'c', type: 'VARCHAR' },
        { name: 'd', type: 'INTERVAL' },
      ]),
    ];
    backEnd({ pick_files: () => ['t.csv'], import_files: () => true, tables: () => state.tables });
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    const wrapper = await mountApp();
    await button(wrapper, 'Open files').trigger('click');
    await flushPromises();
    const icons = wrapper.findAll('.column svg').map((svg) => svg.classes().find((c) => c.startsWith('lucide-')));
    expect(icons).toEqual(['lucide-hash', 'lucide-calendar-days', 'lucide-type', 'lucide-hash']);
  });

  it('table actions load their query into a tab titled with the name, or update the table', async () => {
    const state = backEnd();
    state.tables = [dataset('we"ird')];
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    backEnd({ pick_files: () => ['x.csv'], import_files: () => true, tables: () => state.tables });
    const wrapper = await mountApp();
    await button(wrapper, 'Open files').trigger('click');
    await flushPromises();

    await button(wrapper, 'SUMMARIZE').trigger('click');
    await flushPromises();
    expect(editor.tabs.map((tab) => [tab.title, tab.sql])).toEqual([
      ['Query 1', 'SELECT 1'],
      ['we"ird', 'SUMMARIZE "we""ird";'],
    ]);
    expect(commands('run_query').at(-1)).toEqual({ sql: 'SUMMARIZE "we""ird"', id: expect.any(Number) });
    expect(wrapper.find('.grid').exists()).toBe(true);

    await button(wrapper, 'Remove').trigger('click');
    await flushPromises();
    expect(commands('update_table')).toEqual([{ name: 'we"ird', reload: false }]);
    expect(wrapper.find('.grid').exists()).toBe(false);
    expect(statusOf(wrapper)).toBe('Table removed');
  });
});

describe('tabs, history, export and restore', () => {
  it('switching tabs removes the result, clears the error and shows "Ready"', async () => {
    setTabs([
      { title: 'A', sql: 'SELECT 1' },
      { title: 'B', sql: 'SELECT 2' },
    ]);
    backEnd();
    const wrapper = await mountApp();
    await button(wrapper, 'Run').trigger('click');
    await flushPromises();
    expect(wrapper.find('.grid').exists()).toBe(true);
    await wrapper.findAll('[role="tab"]')[1]!.trigger('click');
    await flushPromises();
    expect(wrapper.find('.grid').exists()).toBe(false);
    expect(statusOf(wrapper)).toBe('Ready');
    // Editing the text is no change of tab.
    await button(wrapper, 'Run').trigger('click');
    await flushPromises();
    await wrapper.get('textarea').setValue('SELECT 3');
    expect(wrapper.find('.grid').exists()).toBe(true);
  });

  it('a history entry loads into a tab "History", or says why it cannot', async () => {
    setTabs([{ title: 'Query 1', sql: '' }]);
    backEnd();
    const wrapper = await mountApp();
    const history = wrapper.getComponent({ name: 'HistoryMenu' });
    history.vm.$emit('select', 'SELECT 9');
    await flushPromises();
    expect(editor.tabs).toEqual([{ title: 'History', sql: 'SELECT 9' }]);
    expect(commands('run_query')).toEqual([]);

    setTabs(Array.from({ length: 32 }, (_, i) => ({ title: `T${i}`, sql: 'SELECT 1' })));
    await flushPromises();
    history.vm.$emit('select', 'SELECT 9');
    await flushPromises();
    expect(errorOf(wrapper)).toBe('Error: Close a tab first. A workspace holds up to 32 tabs.');
  });

  it.each([
    ['JSON', true, 'JSON exported'],
    ['Parquet', false, 'Query complete'],
  ])('exports as %s (written %s)', async (format, written, status) => {
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    backEnd({ export_result: written });
    const wrapper = await mountApp();
    expect(button(wrapper, 'Export CSV').attributes('disabled')).toBeDefined();
    await button(wrapper, 'Run').trigger('click');
    await flushPromises();
    await wrapper.get('select[aria-label="Export format"]').setValue(format);
    await button(wrapper, `Export ${format}`).trigger('click');
    await flushPromises();
    expect(commands('export_result')).toEqual([{ format }]);
    expect(statusOf(wrapper)).toBe(status);
  });

  it('a restored workspace refreshes the tables and names the files that did not reopen', async () => {
    const state = backEnd();
    state.tables = [dataset('kept')];
    const restored = {
      editor: { tabs: [{ title: 'W', sql: 'SELECT 5' }], active: 0 },
      missing: ['gone', 'lost'],
      sample: false,
    };
    backEnd({
      library_index: { queries: [], workspaces: ['Week'], recent: [] },
      restore_workspace: restored,
      tables: () => state.tables,
    });
    const wrapper = await mountApp();
    await button(wrapper, 'Library').trigger('click');
    await flushPromises();
    await button(wrapper, 'Week').trigger('click');
    await button(wrapper, 'Confirm').trigger('click');
    await flushPromises();
    expect(editor.tabs).toEqual([{ title: 'W', sql: 'SELECT 5' }]);
    expect(statusOf(wrapper)).toBe('Workspace opened');
    expect(errorOf(wrapper)).toBe('Unavailable files for tables gone, lost');
    expect(wrapper.findAll('.dataset')).toHaveLength(1);
  });

  it('a restored workspace with the sample lets "Load sample" reuse its tables', async () => {
    const state = backEnd();
    state.tables = [dataset('customers', 'Sample'), dataset('orders', 'Sample')];
    backEnd({
      library_index: { queries: [], workspaces: ['Week'], recent: [] },
      restore_workspace: { editor: { tabs: [{ title: 'W', sql: 'SELECT 5' }], active: 0 }, missing: [], sample: true },
      tables: () => state.tables,
    });
    const wrapper = await mountApp();
    await button(wrapper, 'Library').trigger('click');
    await flushPromises();
    await button(wrapper, 'Week').trigger('click');
    await button(wrapper, 'Confirm').trigger('click');
    await flushPromises();
    expect(wrapper.find('main .error').exists()).toBe(false);
    await button(wrapper, 'Load sample').trigger('click');
    await flushPromises();
    expect(commands('load_sample')).toEqual([]);
    expect(editor.tabs.map((tab) => tab.title)).toEqual(['W', 'Sample orders']);
    expect(statusOf(wrapper)).toBe('Query complete');
  });

  // Opening a query changes the tab (which resets the status to "Ready") before the dialog closes
  // with its own status; the dialog's word is the last.
  it.each([
    ['a saved query into the blank tab', '', 'Top', { saved_query: 'SELECT 8' }, ['Top']],
    [
      'a .sql file beside a tab with text',
      'SELECT 1',
      'Open .sql',
      { read_sql: { title: 'q.sql', sql: 'SELECT 8' } },
      ['Query 1', 'q.sql'],
    ],
  ])('opening %s ends with the status "Query opened"', async (_case, sql, choice, handlers, titles) => {
    setTabs([{ title: 'Query 1', sql }]);
    backEnd({ library_index: { queries: ['Top'], workspaces: [], recent: [] }, ...handlers });
    const wrapper = await mountApp();
    await button(wrapper, 'Library').trigger('click');
    await flushPromises();
    await button(wrapper, choice).trigger('click');
    await flushPromises();
    expect(editor.tabs.map((tab) => tab.title)).toEqual(titles);
    expect(statusOf(wrapper)).toBe('Query opened');
  });

  it('a recent file from the library opens by its index', async () => {
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    backEnd({
      library_index: { queries: [], workspaces: [], recent: ['a.csv', 'b.csv'] },
      pick_files: () => ['b.csv'],
      import_files: () => true,
    });
    const wrapper = await mountApp();
    await button(wrapper, 'Library').trigger('click');
    await flushPromises();
    await button(wrapper, 'b.csv').trigger('click');
    await flushPromises();
    expect(commands('pick_files')).toEqual([{ dropped: false, recent: 1 }]);
    expect(statusOf(wrapper)).toBe('Files loaded');
  });
});

describe('focus', () => {
  const active = () => document.activeElement;
  const area = (wrapper: Wrapper) => wrapper.get('textarea').element;

  async function key(name: string) {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: name, ctrlKey: true, bubbles: true, cancelable: true }));
    await flushPromises();
  }

  it('the editor of a new, closed or chosen tab has the focus', async () => {
    setTabs([
      { title: 'A', sql: 'SELECT 1' },
      { title: 'B', sql: '' },
    ]);
    backEnd();
    const wrapper = await mountApp();
    const steps: [string, () => Promise<unknown>, number][] = [
      ['Ctrl+T', () => key('t'), 2],
      ['Ctrl+W on the blank tab', () => key('w'), 1],
      ['a click on a tab', () => wrapper.findAll('[role="tab"]')[0]!.trigger('click'), 0],
      ['New tab', () => button(wrapper, 'New tab').trigger('click'), 2],
      ['Close current tab', () => button(wrapper, 'Close current tab').trigger('click'), 1],
    ];
    for (const [what, step, index] of steps) {
      (wrapper.get('[role="tab"]').element as HTMLElement).focus();
      await step();
      await flushPromises();
      expect(editor.active, what).toBe(index);
      expect(active(), what).toBe(area(wrapper));
      expect((area(wrapper) as HTMLTextAreaElement).value, what).toBe(editor.tabs[index]!.sql);
    }
  });

  it('closing a tab with text through its question ends in the editor', async () => {
    setTabs([
      { title: 'A', sql: 'SELECT 1' },
      { title: 'B', sql: 'SELECT 2' },
    ]);
    editor.active = 1;
    backEnd();
    const wrapper = await mountApp();
    await key('w');
    expect((wrapper.get('dialog[aria-label="Close tab"]').element as HTMLDialogElement).open).toBe(true);
    await button(wrapper, 'Close tab', 'dialog').trigger('click');
    await flushPromises();
    expect(editor.tabs.map((tab) => tab.title)).toEqual(['A']);
    expect(active()).toBe(area(wrapper));
  });

  it('Run keeps the keyboard focus as it turns into Stop and back', async () => {
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    const run = deferred<unknown>();
    backEnd({ run_query: () => run.promise });
    const wrapper = await mountApp();
    const runButton = button(wrapper, 'Run').element as HTMLButtonElement;
    runButton.focus();
    await button(wrapper, 'Run').trigger('click');
    expect(button(wrapper, 'Stop').element).toBe(runButton);
    expect(active()).toBe(runButton);
    run.resolve(PREVIEW);
    await flushPromises();
    expect(button(wrapper, 'Run').element).toBe(runButton);
    expect(active()).toBe(runButton);
  });

  // The web view takes the focus from a control while it is disabled: once the action ends, the
  // control has it again, or the editor when the control is gone.
  // The sample's query goes into a new tab, whose editor takes the focus.
  it.each([
    ['Run', 'SELECT 1', 'Run', 'run_query'],
    ['Export CSV', 'SELECT 1', 'Export CSV', 'export_result'],
    ['Open files', 'SELECT 1', 'Open files', 'pick_files'],
    ['Try sample orders', '', 'the editor', 'load_sample'],
    ['Load sample', 'SELECT 1', 'the editor', 'load_sample'],
  ])('%s pressed (editor text "%s"): the focus ends on %s', async (label, sql, after, held) => {
    setTabs([{ title: 'Query 1', sql }]);
    const hold = deferred<unknown>();
    backEnd({ [held]: () => hold.promise });
    const wrapper = await mountApp();
    if (label === 'Export CSV') {
      await button(wrapper, 'Run').trigger('click');
      await flushPromises();
    }
    const pressed = button(wrapper, label).element as HTMLButtonElement;
    pressed.focus();
    await button(wrapper, label).trigger('click');
    expect(wrapper.get('.korvelle').attributes('aria-busy')).toBe('true');
    loseFocus();
    hold.resolve(held === 'pick_files' ? [] : held === 'export_result' ? true : PREVIEW);
    await flushPromises();
    expect(wrapper.get('.korvelle').attributes('aria-busy')).toBeUndefined();
    expect(active()).toBe(after === 'the editor' ? area(wrapper) : button(wrapper, after).element);
  });

  it('leaves a focus moved elsewhere alone, and gives a lost one to the editor after a dropped run', async () => {
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    let run = deferred<unknown>();
    backEnd({ run_query: () => run.promise });
    const wrapper = await mountApp();
    const hide = button(wrapper, 'Hide schema').element as HTMLButtonElement;
    (button(wrapper, 'Run').element as HTMLButtonElement).focus();
    await button(wrapper, 'Run').trigger('click');
    hide.focus();
    run.resolve(PREVIEW);
    await flushPromises();
    expect(active()).toBe(hide);

    // A drop into a blank tab runs without any control pressed.
    setTabs([{ title: 'Query 1', sql: '' }]);
    await flushPromises();
    run = deferred<unknown>();
    backEnd({ run_query: () => run.promise, pick_files: () => ['x.csv'], import_files: () => true });
    hide.blur();
    subscribe.mock.calls[0]![1](null);
    await flushPromises();
    expect(statusOf(wrapper)).toBe('Running query…');
    run.resolve(PREVIEW);
    await flushPromises();
    expect(active()).toBe(area(wrapper));
  });
});

describe('theme', () => {
  function systemScheme(dark: boolean) {
    const listeners: ((event: { matches: boolean }) => void)[] = [];
    vi.stubGlobal('matchMedia', () => ({
      matches: dark,
      addEventListener: (_: string, fn: (event: { matches: boolean }) => void) => listeners.push(fn),
      removeEventListener: () => {},
    }));
    return (now: boolean) => listeners.forEach((fn) => fn({ matches: now }));
  }

  it.each([
    ['System', false, false],
    ['System', true, true],
    ['Dark', false, true],
    ['Light', true, false],
  ] as const)('%s with a dark system %s is dark: %s', async (theme, system, dark) => {
    systemScheme(system);
    settings.theme = theme;
    backEnd();
    const wrapper = await mountApp();
    expect(wrapper.get('.korvelle').classes('dark')).toBe(dark);
  });

  it('follows the system at once and carries the editor size and height', async () => {
    const change = systemScheme(false);
    settings.font = 17;
    settings.height = 40;
    backEnd();
    const wrapper = await mountApp();
    const root = wrapper.get('.korvelle');
    expect(root.classes('dark')).toBe(false);
    change(true);
    await flushPromises();
    expect(root.classes('dark')).toBe(true);
    const style = (root.element as HTMLElement).style;
    expect([style.getPropertyValue('--editor-size'), style.getPropertyValue('--editor-height')]).toEqual([
      '17px',
      '40vh',
    ]);
  });
});
