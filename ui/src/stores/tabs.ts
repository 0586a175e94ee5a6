import { reactive } from 'vue';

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
}

// Each tab placed in the store is a fresh object, so a view can tell a replaced tab from an edited one.
export function createTabsStore(): TabsStore {
  let counter = 0;

  function newTab(): Tab {
    counter += 1;
    return { title: `Query ${counter}`, sql: '' };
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

  return { editor, newTab, addTab, loadTab, closeTab };
}
