import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MESSAGES } from '../sql';
import { createPreferencesStore } from '../stores/preferences';
import { createTabsStore } from '../stores/tabs';
import { CANCELLED_MESSAGE, createHost, RECENT_WARNING, RUN_MESSAGE } from './adapter';
import type { Host } from './adapter';
import type { Dataset, Preview } from './types';
import { type Call, deferred, fakeClient } from '../test-support/back-end';
// The back end's list of the extensions it opens; the page only names them.
import engineRules from '../../../engine/rules.h?raw';

function build(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const fake = fakeClient(handlers);
  const preferences = createPreferencesStore(() => window.localStorage);
  const tabs = createTabsStore();
  const host = createHost({
    client: fake.client,
    settings: preferences.settings,
    editor: tabs.editor,
    loadTab: tabs.loadTab,
    styles: '.desk{}',
  });
  return { host, ...fake, settings: preferences.settings, tabs };
}

const preview: Preview = { columns: [{ name: 'x', type: 'INTEGER' }], rows: [['1']], total: 1 };
const sent = (calls: Call[], command?: string) =>
  calls.filter((call) => !command || call.command === command).map((call) => `${call.command} ${call.args}`);

describe('open', () => {
  it('derives names in order against the taken set and imports them', async () => {
    const { host, calls, settings } = build({
      pick_files: () => ['sales.csv', 'sales.csv', 'Orders.parquet'],
      import_files: () => true,
    });
    settings.remember = true;
    const taken = new Set(['orders']);
    const opened = await host.open(taken, true);
    expect(opened).toEqual({ name: 'orders_2', skipped: [], warning: '' });
    expect(sent(calls)).toEqual([
      'pick_files {"dropped":true}',
      'import_files {"names":["sales","sales_2","orders_2"],"remember":true}',
    ]);
    expect([...taken]).toEqual(['orders', 'sales', 'sales_2', 'orders_2']);
  });

  it('passes the recent index and warns when the recent list was not saved', async () => {
    const { host, calls } = build({ pick_files: () => ['x.csv'], import_files: () => false });
    expect(await host.open(new Set(), undefined, 0)).toEqual({ name: 'x', skipped: [], warning: RECENT_WARNING });
    expect(sent(calls)).toEqual([
      'pick_files {"dropped":false,"recent":0}',
      'import_files {"names":["x"],"remember":false}',
    ]);
  });

  it('answers null and imports nothing when nothing was picked', async () => {
    const { host, calls } = build({ pick_files: () => [] });
    expect(await host.open(new Set())).toBeNull();
    expect(sent(calls)).toEqual(['pick_files {"dropped":false}']);
  });

  it('passes back-end failures unchanged; the set keeps the derived names', async () => {
    const { host } = build({
      pick_files: () => ['a.csv'],
      import_files: () => Promise.reject('Table a already exists.'),
    });
    const taken = new Set<string>();
    await expect(host.open(taken)).rejects.toBe('Table a already exists.');
    expect([...taken]).toEqual(['a']);
    const refused = build({ pick_files: () => Promise.reject('Choose a recent file.') });
    await expect(refused.host.open(new Set(), false, 3)).rejects.toBe('Choose a recent file.');
    expect(sent(refused.calls, 'import_files')).toEqual([]);
  });
});

describe('run', () => {
  it('numbers accepted runs 1, 2, 3 and sends the prepared statement', async () => {
    const { host, calls } = build({ run_query: () => preview });
    await expect(host.run('show tables; -- list')).resolves.toEqual(preview);
    for (const refused of ['', 'SELECT 1; SELECT 2', 'DROP TABLE t', 'load json', 'SELECT 1\0']) {
      await expect(host.run(refused)).rejects.toThrow(Error);
    }
    await host.run('SELECT /* x */ 1;');
    await host.run("pragma table_info('t')");
    expect(sent(calls)).toEqual([
      `run_query {"sql":"SELECT name FROM (SHOW TABLES) WHERE name <> '_ko_result' ORDER BY name","id":1}`,
      'run_query {"sql":"SELECT   1","id":2}',
      `run_query {"sql":"SELECT * FROM pragma_table_info('t')","id":3}`,
    ]);
  });

  it.each([
    ['', MESSAGES.empty],
    ['SELECT 1; SELECT 2', RUN_MESSAGE],
    ['CREATE TABLE t AS SELECT 1', RUN_MESSAGE],
    ["COPY t TO 'x'", MESSAGES.disabled],
  ])('refuses %j with its message', async (sql, message) => {
    const { host, calls } = build({});
    await expect(host.run(sql)).rejects.toThrow(new Error(message));
    expect(calls).toEqual([]);
  });

  it('passes a failure unchanged when no cancel was asked, even if it mentions interrupt', async () => {
    const { host } = build({ run_query: () => Promise.reject('INTERRUPT Error: Interrupted!') });
    await expect(host.run('SELECT 1')).rejects.toBe('INTERRUPT Error: Interrupted!');
  });
});

describe('cancel', () => {
  let pending: ReturnType<typeof deferred<Preview>>;
  let inFlight = 0;
  let overlapped = false;

  beforeEach(() => {
    pending = deferred<Preview>();
    inFlight = 0;
    overlapped = false;
  });
  afterEach(() => vi.useRealTimers());

  const slowCancel = async () => {
    inFlight += 1;
    if (inFlight > 1) overlapped = true;
    await new Promise((resolve) => setTimeout(resolve, 5));
    inFlight -= 1;
    return null;
  };

  it('makes no call without a pending run', async () => {
    const { host, calls } = build({ cancel_query: slowCancel });
    await host.desktop.cancel();
    expect(calls).toEqual([]);
  });

  it('repeats without overlap, 50 ms apart, until the run ends as cancelled', async () => {
    const { host, calls } = build({ run_query: () => pending.promise, cancel_query: slowCancel });
    const run = host.run('SELECT 1');
    const loop = host.desktop.cancel();
    await host.desktop.cancel(); // a second request starts no second loop
    await new Promise((resolve) => setTimeout(resolve, 180));
    pending.reject('INTERRUPT Error: Interrupted!');
    await expect(run).rejects.toMatchObject({ name: 'AbortError', message: CANCELLED_MESSAGE });
    await loop;
    const cancels = calls.filter((call) => call.command === 'cancel_query');
    expect(cancels.length).toBeGreaterThanOrEqual(2);
    expect(cancels.length).toBeLessThanOrEqual(4);
    expect(new Set(cancels.map((call) => call.args))).toEqual(new Set(['{"id":1}']));
    for (let i = 1; i < cancels.length; i += 1) {
      expect(cancels[i]!.at - cancels[i - 1]!.at).toBeGreaterThanOrEqual(50);
    }
    expect(overlapped).toBe(false);
    // The loop has stopped for good.
    const count = calls.length;
    await new Promise((resolve) => setTimeout(resolve, 120));
    expect(calls.length).toBe(count);
  });

  it('keeps the answer of a run that finished despite the cancel', async () => {
    const { host, calls } = build({ run_query: () => pending.promise, cancel_query: slowCancel });
    const run = host.run('SELECT 1');
    const loop = host.desktop.cancel();
    pending.resolve(preview);
    await expect(run).resolves.toEqual(preview);
    await loop;
    expect(sent(calls, 'cancel_query')).toEqual(['cancel_query {"id":1}']);
  });

  it('keeps a syntax error a syntax error', async () => {
    const { host } = build({ run_query: () => pending.promise, cancel_query: slowCancel });
    const run = host.run('SELECT 1');
    const loop = host.desktop.cancel();
    pending.reject('Parser Error: syntax error at or near "x"');
    await expect(run).rejects.toBe('Parser Error: syntax error at or near "x"');
    await loop;
  });

  it('reports a failed cancel while the run goes on and allows another', async () => {
    let failures = 1;
    const { host, calls } = build({
      run_query: () => pending.promise,
      cancel_query: () => (failures-- > 0 ? Promise.reject('poisoned lock: another task failed inside') : null),
    });
    const run = host.run('SELECT 1');
    await expect(host.desktop.cancel()).rejects.toBe('poisoned lock: another task failed inside');
    const loop = host.desktop.cancel();
    await new Promise((resolve) => setTimeout(resolve, 10));
    pending.reject('INTERRUPT Error: Interrupted!');
    await expect(run).rejects.toMatchObject({ name: 'AbortError' });
    await loop;
    expect(sent(calls, 'cancel_query').length).toBe(2);
  });

  it('clears the cancel mark when the next run starts', async () => {
    let answer: () => Promise<Preview> = () => pending.promise;
    const { host } = build({ run_query: () => answer(), cancel_query: () => null });
    const first = host.run('SELECT 1');
    const loop = host.desktop.cancel();
    pending.reject('INTERRUPT Error: Interrupted!');
    await expect(first).rejects.toMatchObject({ name: 'AbortError' });
    await loop;
    answer = () => Promise.reject('INTERRUPT Error: Interrupted!');
    await expect(host.run('SELECT 2')).rejects.toBe('INTERRUPT Error: Interrupted!');
  });
});

describe('other operations', () => {
  it('send their arguments as the commands expect', async () => {
    const { host, calls, settings } = build({
      configure: () => null,
      update_table: () => null,
      load_sample: () => null,
      tables: () => [],
      fetch_rows: () => [['a', null]],
      count_rows: () => 50000,
      export_result: () => false,
    });
    settings.memory = 1024;
    settings.threads = 4;
    await expect(host.desktop.configure()).resolves.toBeUndefined();
    await expect(host.desktop.update('t', true)).resolves.toBeUndefined();
    await host.desktop.update('t', false);
    await expect(host.sample()).resolves.toBeUndefined();
    await expect(host.tables()).resolves.toEqual([]);
    await expect(host.page(100)).resolves.toEqual([['a', null]]);
    await host.page(0, null);
    await host.page(200, { column: 2, desc: true });
    await expect(host.count('orders')).resolves.toBe(50000);
    await expect(host.save('Parquet')).resolves.toBe(false);
    expect(sent(calls)).toEqual([
      'configure {"limits":{"memory":1024,"threads":4}}',
      'update_table {"name":"t","reload":true}',
      'update_table {"name":"t","reload":false}',
      'load_sample {}',
      'tables {}',
      'fetch_rows {"offset":100}',
      'fetch_rows {"offset":0}',
      'fetch_rows {"offset":200,"sort":{"column":2,"desc":true}}',
      'count_rows {"name":"orders"}',
      'export_result {"format":"Parquet"}',
    ]);
  });

  it('offers Reload and Remove for file tables only', () => {
    const { host } = build({});
    const table = (kind: string): Dataset => ({ name: 't', columns: [], kind, count: 0 });
    expect(host.desktop.actions(table('Sample'))).toEqual([]);
    expect(host.desktop.actions(table('CSV'))).toEqual(['Reload', 'Remove']);
  });

  it('calls the drop handler per event until unsubscribed', async () => {
    const { host, emit, listeners } = build({});
    const handler = vi.fn();
    const stop = await host.onDrop(handler);
    emit('korvelle-drop');
    emit('korvelle-drop');
    emit('other');
    expect(handler).toHaveBeenCalledTimes(2);
    stop();
    emit('korvelle-drop');
    expect(handler).toHaveBeenCalledTimes(2);
    expect(listeners.get('korvelle-drop')?.size).toBe(0);
  });

  it('shares the stores and carries the fixed texts', () => {
    const { host, settings, tabs } = build({});
    expect(host.desktop.settings).toBe(settings);
    expect(host.desktop.editor).toBe(tabs.editor);
    expect(host.desktop.brand).toBe('Korvelle Preview');
    expect(host.desktop.styles).toBe('.desk{}');
    expect(host.engine).toBe('DuckDB');
    expect(host.formats).toEqual(['CSV', 'JSON', 'Parquet']);
    expect(host.fileTypes).toBe('CSV, TSV, JSON, NDJSON, JSONL, Parquet');
  });

  it('names the file types that the back end opens', () => {
    const list = /kDataExtensions = \{([^}]*)\}/.exec(engineRules);
    expect(list).not.toBeNull();
    const accepted = [...(list?.[1] ?? '').matchAll(/"([a-z]+)"/g)].map((match) => match[1]);
    const named = build({})
      .host.fileTypes.split(', ')
      .map((type) => type.toLowerCase());
    expect(named.sort()).toEqual(accepted.sort());
  });
});

describe('library and product commands', () => {
  const editor = { tabs: [{ title: 'A', sql: 'SELECT 1' }], active: 0 };
  it.each([
    // [what the dialog does, the command and argument text sent, the answer handed back]
    [
      'index',
      (h: Host) => h.desktop.library.index(),
      'library_index {}',
      { queries: ['q'], workspaces: [], recent: [] },
    ],
    ['savedQuery', (h: Host) => h.desktop.library.savedQuery('Top'), 'saved_query {"name":"Top"}', 'SELECT 7'],
    [
      'saveQuery',
      (h: Host) => h.desktop.library.saveQuery('Top', 'SELECT 7'),
      'save_query {"name":"Top","sql":"SELECT 7"}',
      undefined,
    ],
    [
      'remove',
      (h: Host) => h.desktop.library.remove('recent', ''),
      'remove_saved {"kind":"recent","name":""}',
      undefined,
    ],
    [
      'saveWorkspace',
      (h: Host) => h.desktop.library.saveWorkspace('W', editor),
      'save_workspace {"name":"W","editor":{"tabs":[{"title":"A","sql":"SELECT 1"}],"active":0}}',
      undefined,
    ],
    [
      'restoreWorkspace',
      (h: Host) => h.desktop.library.restoreWorkspace('W'),
      'restore_workspace {"name":"W"}',
      { editor, missing: [], sample: false },
    ],
    ['readSql', (h: Host) => h.desktop.library.readSql(), 'read_sql {}', null],
    ['writeSql', (h: Host) => h.desktop.library.writeSql('SELECT 1'), 'write_sql {"sql":"SELECT 1"}', false],
    [
      'status',
      (h: Host) => h.desktop.product.status(),
      'product_status {}',
      { version: '1.0.0', notices: true, updates: false },
    ],
    ['check', (h: Host) => h.desktop.product.checkUpdate(null), 'check_update {"install":null}', '1.1.0'],
    ['install', (h: Host) => h.desktop.product.checkUpdate('1.1.0'), 'check_update {"install":"1.1.0"}', null],
    ['openProductPage', (h: Host) => h.desktop.product.openProductPage(), 'open_product_page {}', undefined],
    ['openNotices', (h: Host) => h.desktop.product.openNotices(), 'open_notices {}', undefined],
  ] as const)('%s sends its command and hands back the answer', async (_name, operation, text, answered) => {
    const command = text.slice(0, text.indexOf(' '));
    const { host, calls } = build({ [command]: () => answered ?? null });
    const got = await operation(host);
    expect(sent(calls)).toEqual([text]);
    expect(got).toEqual(answered);
  });

  it('passes a back-end failure on unchanged', async () => {
    const { host } = build({ restore_workspace: () => Promise.reject('Workspace not found.') });
    await expect(host.desktop.library.restoreWorkspace('W')).rejects.toBe('Workspace not found.');
  });
});
