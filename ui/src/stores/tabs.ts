import { reactive, ref, watch } from 'vue';

export interface Tab {
  title: string;
  sql: string;
}

/** The editor's tabs and the index of the shown one; also the JSON form saved with a workspace. */
export interface Editor {
  tabs: Tab[];
  active: number;
}

export const MAX_TABS = 32;
export const TABS_MESSAGE = 'Close a tab first. A workspace holds up to 32 tabs.';

/**
 * Where the tabs are kept outside the page (the desktop shell's own memory), so that a page loaded
 * after the last one's web process ended goes on with them. Lives as long as the application.
 */
export interface TabsKeeper {
  /** The text last handed to `keep` before this page was loaded, or null. */
  kept(): string | null;
  keep(text: string): void;
}

/** The kept form: the editor and the new-tab counter. */
interface Kept extends Editor {
  counter: number;
}

const isTab = (tab: unknown): tab is Tab =>
  typeof tab === 'object' &&
  tab !== null &&
  typeof (tab as Tab).title === 'string' &&
  typeof (tab as Tab).sql === 'string';

function readKept(text: string | null): Kept | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const { tabs, active, counter } = value as Partial<Kept>;
  if (!Array.isArray(tabs) || tabs.length === 0 || tabs.length > MAX_TABS || !tabs.every(isTab)) return null;
  if (!Number.isInteger(active) || active! < 0 || active! >= tabs.length) return null;
  if (!Number.isSafeInteger(counter) || counter! < 0) return null;
  return { tabs: tabs.map(({ title, sql }) => ({ title, sql })), active: active!, counter: counter! };
}

export interface TabsStore {
  readonly editor: Editor;
  /** A new empty tab titled "Query N"; N counts up for the life of the page and never resets. */
  newTab(): Tab;
  /** Appends `tab` (or a new tab) and shows it; throws when the editor is full. */
  addTab(tab?: Tab): void;
  /** Replaces the shown tab when its text is blank, else adds `tab` as `addTab` does. */
  loadTab(tab: Tab): void;
  /** Removes the shown tab; the editor never ends up without a tab. */
  closeTab(): void;
  /**
   * Takes the tabs (and the new-tab counter) that `keeper` holds, when it holds any, and from now
   * on hands it every change, at once.
   */
  keepWith(keeper: TabsKeeper): void;
}

// Each tab placed in the store is a fresh object, so a view can tell a replaced tab from an edited one.
export function createTabsStore(): TabsStore {
  const counter = ref(0);

  function newTab(): Tab {
    counter.value += 1;
    return { title: `Query ${counter.value}`, sql: '' };
  }

  const editor = reactive<Editor>({ tabs: [newTab()], active: 0 });

  function addTab(tab?: Tab): void {
    if (editor.tabs.length >= MAX_TABS) throw new Error(TABS_MESSAGE);
    editor.tabs.push(tab ? { title: tab.title, sql: tab.sql } : newTab());
    editor.active = editor.tabs.length - 1;
  }

  function loadTab(tab: Tab): void {
    const current = editor.tabs[editor.active];
    if (current && current.sql.trim() === '') {
      editor.tabs[editor.active] = { title: tab.title, sql: tab.sql };
    } else {
      addTab(tab);
    }
  }

  function closeTab(): void {
    const closed = editor.active;
    editor.tabs.splice(closed, 1);
    if (editor.tabs.length === 0) editor.tabs.push(newTab());
    editor.active = Math.min(closed, editor.tabs.length - 1);
  }

  function keepWith(keeper: TabsKeeper): void {
    const kept = readKept(keeper.kept());
    if (kept) {
      editor.tabs = kept.tabs;
      editor.active = kept.active;
      counter.value = kept.counter;
    }
    // Before the page renders the change, so a keystroke is kept before the next one comes.
    watch(
      () => JSON.stringify({ tabs: editor.tabs, active: editor.active, counter: counter.value }),
      (text) => keeper.keep(text),
    );
  }

  return { editor, newTab, addTab, loadTab, closeTab, keepWith };
}
