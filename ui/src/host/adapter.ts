import { splitStatements, tableNameFromFile } from '../sql';
import type { Preferences } from '../stores/preferences';
import type { Editor, Tab } from '../stores/tabs';
import type { Dataset, Format, Index, Opened, Preview, Product, Restored, Sort } from './types';

export const RUN_MESSAGE = 'Select one read query to run.';
export const CANCELLED_MESSAGE = 'Query cancelled';
export const RECENT_WARNING = 'Files loaded, but recent files could not be saved.';
export const DROP_EVENT = 'korvelle-drop';
/** Pause between two cancel calls of one loop. */
export const CANCEL_PAUSE_MS = 50;

/** What the adapter needs of the command client. */
export interface CommandClient {
  invoke<T = unknown>(command: string, args?: object): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

/** Which saved entries `remove` deletes; "recent" clears the whole recent list. */
export type SavedKind = 'query' | 'workspace' | 'recent';

/** The library and SQL-file commands of the tab bar's dialog. */
export interface Library {
  /** The listing of saved queries, workspaces and recent files. */
  index(): Promise<Index>;
  /** The SQL text saved under `name`. */
  savedQuery(name: string): Promise<string>;
  saveQuery(name: string, sql: string): Promise<void>;
  /** Deletes one saved query or workspace, or (kind "recent", empty name) every recent file. */
  remove(kind: SavedKind, name: string): Promise<void>;
  saveWorkspace(name: string, editor: Editor): Promise<void>;
  restoreWorkspace(name: string): Promise<Restored>;
  /** A tab read from a file the user picks; null when the dialog was cancelled. */
  readSql(): Promise<Tab | null>;
  /** True when the file was written, false when the save dialog was cancelled. */
  writeSql(sql: string): Promise<boolean>;
}

/** The product commands of the About dialog. */
export interface ProductCommands {
  status(): Promise<Product>;
  /** With `install` null, checks and answers the available version (or null); else installs it. */
  checkUpdate(install: string | null): Promise<unknown>;
  openProductPage(): Promise<void>;
  openNotices(): Promise<void>;
}

/**
 * The application's own part: its brand, style text and stores, and the commands beyond opening,
 * running and paging (the session's limits, a table's reload, the cancel loop, the library, the
 * product).
 */
export interface Desktop {
  brand: string;
  styles: string;
  settings: Preferences;
  editor: Editor;
  loadTab(tab: Tab): void;
  /** Sends the stored memory and thread limits for the session to come. */
  configure(): Promise<void>;
  /** Reloads the table from its file (`reload` true) or removes it. */
  update(name: string, reload: boolean): Promise<void>;
  /** The extra action labels of a table's schema entry. */
  actions(dataset: Dataset): string[];
  /** Interrupts the pending run, repeating until it has ended. */
  cancel(): Promise<void>;
  library: Library;
  product: ProductCommands;
}

export interface Host {
  desktop: Desktop;
  engine: string;
  formats: Format[];
  fileTypes: string;
  /**
   * Picks files (by dialog, from the last drop, or a recent entry) and imports them under names
   * derived against `taken`, which gains each derived name. Null when nothing was picked.
   */
  open(taken: Set<string>, dropped?: boolean, recent?: number): Promise<Opened | null>;
  /** Calls `handler` at each file drop; answers the function that ends the subscription. */
  onDrop(handler: () => void): Promise<() => void>;
  sample(): Promise<void>;
  tables(): Promise<Dataset[]>;
  /** Runs exactly one read statement; a cancelled run fails with an AbortError. */
  run(sql: string): Promise<Preview>;
  page(offset: number, sort?: Sort | null): Promise<Array<Array<string | null>>>;
  count(name: string): Promise<number>;
  /** True when the file was written, false when the save dialog was cancelled. */
  save(format: Format): Promise<boolean>;
}

export interface HostParts {
  client: CommandClient;
  settings: Preferences;
  editor: Editor;
  loadTab(tab: Tab): void;
  styles: string;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function createHost(parts: HostParts): Host {
  const { client, settings } = parts;
  let counter = 0;
  let current: number | null = null;
  let cancelling = false;

  async function run(sql: string): Promise<Preview> {
    const statements = splitStatements(sql);
    const [statement] = statements;
    if (statements.length !== 1 || !statement || statement.write) throw new Error(RUN_MESSAGE);
    counter += 1;
    const id = counter;
    current = id;
    cancelling = false;
    try {
      return await client.invoke<Preview>('run_query', { sql: statement.text, id });
    } catch (failure) {
      if (cancelling && current === id && String(failure).toLowerCase().includes('interrupt')) {
        throw new DOMException(CANCELLED_MESSAGE, 'AbortError');
      }
      throw failure;
    } finally {
      if (current === id) current = null;
    }
  }

  async function cancel(): Promise<void> {
    if (current === null || cancelling) return;
    const id = current;
    cancelling = true;
    try {
      while (current === id) {
        await client.invoke('cancel_query', { id });
        await sleep(CANCEL_PAUSE_MS);
      }
    } catch (failure) {
      // The run goes on although a cancel failed: allow another attempt and report it.
      if (current === id) {
        cancelling = false;
        throw failure;
      }
    }
  }

  async function open(taken: Set<string>, dropped?: boolean, recent?: number): Promise<Opened | null> {
    const files = await client.invoke<string[]>('pick_files', { dropped: dropped === true, recent });
    if (files.length === 0) return null;
    const names = files.map((file) => {
      const name = tableNameFromFile(file, taken);
      taken.add(name);
      return name;
    });
    const remembered = await client.invoke<boolean>('import_files', { names, remember: settings.remember });
    return { name: names[names.length - 1]!, skipped: [], warning: remembered === false ? RECENT_WARNING : '' };
  }

  async function onDrop(handler: () => void): Promise<() => void> {
    return client.listen(DROP_EVENT, () => handler());
  }

  const desktop: Desktop = {
    brand: 'Korvelle Preview',
    styles: parts.styles,
    settings,
    editor: parts.editor,
    loadTab: parts.loadTab,
    async configure() {
      await client.invoke('configure', { limits: { memory: settings.memory, threads: settings.threads } });
    },
    async update(name, reload) {
      await client.invoke('update_table', { name, reload });
    },
    actions: (dataset) => (dataset.kind === 'Sample' ? [] : ['Reload', 'Remove']),
    cancel,
    library: {
      index: () => client.invoke<Index>('library_index', {}),
      savedQuery: (name) => client.invoke<string>('saved_query', { name }),
      async saveQuery(name, sql) {
        await client.invoke('save_query', { name, sql });
      },
      async remove(kind, name) {
        await client.invoke('remove_saved', { kind, name });
      },
      async saveWorkspace(name, editor) {
        await client.invoke('save_workspace', { name, editor });
      },
      restoreWorkspace: (name) => client.invoke<Restored>('restore_workspace', { name }),
      readSql: () => client.invoke<Tab | null>('read_sql', {}),
      writeSql: (sql) => client.invoke<boolean>('write_sql', { sql }),
    },
    product: {
      status: () => client.invoke<Product>('product_status', {}),
      checkUpdate: (install) => client.invoke<unknown>('check_update', { install }),
      async openProductPage() {
        await client.invoke('open_product_page', {});
      },
      async openNotices() {
        await client.invoke('open_notices', {});
      },
    },
  };

  return {
    desktop,
    engine: 'DuckDB',
    formats: ['CSV', 'JSON', 'Parquet'],
    fileTypes: 'CSV, TSV, JSON, NDJSON, JSONL, Parquet',
    open,
    onDrop,
    async sample() {
      await client.invoke('load_sample', {});
    },
    tables: () => client.invoke<Dataset[]>('tables', {}),
    run,
    page: (offset, sort) =>
      client.invoke<Array<Array<string | null>>>('fetch_rows', sort ? { offset, sort } : { offset }),
    count: (name) => client.invoke<number>('count_rows', { name }),
    save: (format) => client.invoke<boolean>('export_result', { format }),
  };
}
