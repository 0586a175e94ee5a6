// The tab on show in the editor and its text, read from the tabs store.
import { type ComputedRef, type WritableComputedRef, computed } from 'vue';
import { host } from '../host';
import type { Tab } from '../host';

export interface ActiveTab {
  /** The tab on show. `loadTab` puts a fresh object in place, so a replaced blank tab is a new one. */
  tab: ComputedRef<Tab | undefined>;
  /** Its SQL text; writing it writes the tab's. */
  text: WritableComputedRef<string>;
}

export function useActiveTab(): ActiveTab {
  const editor = host.desktop.editor;
  const tab = computed(() => editor.tabs[editor.active]);
  const text = computed({
    get: () => tab.value?.sql ?? '',
    set: (sql: string) => {
      if (tab.value) tab.value.sql = sql;
    },
  });
  return { tab, text };
}
