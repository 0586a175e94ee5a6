// The current result and the runs that replace it: Run and Stop, a query loaded into a tab and
// run, the query history, and the export of the result.
import { type ComputedRef, type Ref, type ShallowRef, computed, markRaw, ref, shallowRef, watch } from 'vue';
import { host } from '../host';
import type { Format, Preview } from '../host';
import { failureText } from './failure';
import type { ActiveTab } from './useActiveTab';
import type { Activity } from './useActivity';
import { RUNNING } from './useViewActivity';

const WRITE_WORD = /\b(?:create|alter|drop|insert|delete|truncate|update)\b/i;

export interface QueryParts {
  /** The SQL editor of the active tab. */
  editor: Ref<{ selection(): string } | null>;
  /** The history menu. */
  history: Ref<{ remember(text: string): void } | null>;
  /** Fetches the table list again, after a run that may have written. */
  fetchTables(): Promise<void>;
}

export interface QueryRun {
  /** The answer of the last successful run; the grid shows exactly while it is present. */
  result: ShallowRef<Preview | null>;
  /** A new grid for each new result. */
  resultKey: Ref<number>;
  /** Duration of the last run, as milliseconds with one decimal and " ms". */
  timing: Ref<string>;
  /** The format chosen for export. */
  format: Ref<Format>;
  /** A run is the action under way: Stop stands in place of Run. */
  running: ComputedRef<boolean>;
  /** Runs `text` inside the action under way, replacing the result. */
  runQuery(text: string): Promise<void>;
  /** Inside the action under way: loads `sql` into a tab titled `title` and runs it. */
  runInTab(title: string, sql: string): Promise<void>;
  /** Run (the button, or Ctrl/⌘+Enter): the selected text, trimmed, or else the whole editor text. */
  run(): void;
  /** Stop: cancels the run, outside the busy label. */
  stop(): Promise<void>;
  /** A history entry chosen: loaded into a tab titled "History", unless an action runs. */
  fromHistory(sql: string): void;
  exportResult(chosen: Format): Promise<void>;
}

export function useQueryRun(activity: Activity, active: ActiveTab, parts: QueryParts): QueryRun {
  const { busy, error, status } = activity;
  const desktop = host.desktop;
  const result = shallowRef<Preview | null>(null);
  const resultKey = ref(0);
  const timing = ref('');
  const format = ref<Format>(host.formats[0] ?? 'CSV');

  async function runQuery(text: string): Promise<void> {
    busy.value = RUNNING;
    result.value = null;
    const started = performance.now();
    const answer = await host.run(text);
    result.value = answer ? markRaw(answer) : null;
    resultKey.value++;
    timing.value = `${(performance.now() - started).toFixed(1)} ms`;
    if (WRITE_WORD.test(text)) await parts.fetchTables();
    parts.history.value?.remember(text);
    status.value = 'Query complete';
  }

  async function runInTab(title: string, sql: string): Promise<void> {
    desktop.loadTab({ title, sql });
    await runQuery(sql);
  }

  function run() {
    const selected = (parts.editor.value?.selection() ?? '').trim();
    const text = selected || active.text.value;
    void activity.run(RUNNING, () => runQuery(text));
  }

  async function stop() {
    try {
      await desktop.cancel();
    } catch {
      error.value = 'Unable to stop this query. Try again.';
    }
  }

  function fromHistory(sql: string) {
    if (busy.value) return;
    try {
      desktop.loadTab({ title: 'History', sql });
    } catch (failure) {
      error.value = failureText(failure, 'text');
    }
  }

  function exportResult(chosen: Format) {
    return activity.run('Exporting…', async () => {
      if (await host.save(chosen)) status.value = `${chosen} exported`;
    });
  }

  // A different tab on show drops the result and the error of the one before. This runs at the
  // change itself, not before the next render: a step that changes the tab and then reports (the
  // library opening a query, "Query opened") must keep its own word.
  watch(
    active.tab,
    (now, before) => {
      if (now === before) return;
      result.value = null;
      error.value = '';
      status.value = 'Ready';
    },
    { flush: 'sync' },
  );

  return {
    result,
    resultKey,
    timing,
    format,
    running: computed(() => busy.value === RUNNING),
    runQuery,
    runInTab,
    run,
    stop,
    fromHistory,
    exportResult,
  };
}
