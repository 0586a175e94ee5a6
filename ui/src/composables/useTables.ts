// The table list as last fetched, with the explorer's search and its hidden state, and the
// actions that concern only them: starting, counting rows, the tables of a restored workspace.
import { type Ref, ref } from 'vue';
import { host } from '../host';
import type { Dataset, Restored } from '../host';
import type { Activity } from './useActivity';

export interface Tables {
  tables: Ref<Dataset[]>;
  /** The explorer's filter text. */
  search: Ref<string>;
  /** The explorer is collapsed. */
  hidden: Ref<boolean>;
  /** The two sample tables were created by this page, or the last restored workspace includes them. */
  sampleLoaded: Ref<boolean>;
  /** The lower-cased names of the tables listed. */
  names(): string[];
  /** Fetches the list again. */
  fetch(): Promise<void>;
  /** Fetches the list again, clears the search and shows the explorer. */
  refresh(): Promise<void>;
  /** At mount: sends the stored limits, and lists the tables of a page lost with its web process. */
  start(): Promise<void>;
  /** "Count rows": the table's count is updated in place. */
  count(table: Dataset): Promise<void>;
  /** A workspace was restored; the tabs are already replaced. */
  afterRestore(restored: Restored): Promise<void>;
}

export function useTables(activity: Activity): Tables {
  const { run, error, status } = activity;
  const tables = ref<Dataset[]>([]);
  const search = ref('');
  const hidden = ref(false);
  const sampleLoaded = ref(false);

  async function fetch() {
    tables.value = await host.tables();
  }

  async function refresh() {
    await fetch();
    search.value = '';
    hidden.value = false;
  }

  return {
    tables,
    search,
    hidden,
    sampleLoaded,
    names: () => tables.value.map((table) => table.name.toLowerCase()),
    fetch,
    refresh,
    start: () =>
      run('Starting…', async () => {
        await host.desktop.configure();
        // The window loads the page again, marked so, when its web process ended: the back end
        // still holds the tables of the lost page.
        if (location.hash === '#reloaded') await refresh();
      }),
    count: (table) =>
      run('Counting rows…', async () => {
        table.count = await host.count(table.name);
        status.value = 'Rows counted';
      }),
    afterRestore: (restored) =>
      run('Refreshing tables…', async () => {
        sampleLoaded.value = restored.sample;
        search.value = '';
        tables.value = [];
        await fetch();
        hidden.value = false;
        status.value = 'Workspace opened';
        if (restored.missing.length) error.value = `Unavailable files for tables ${restored.missing.join(', ')}`;
      }),
  };
}
