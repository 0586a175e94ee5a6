// Opening files, from the file dialog, a drop or a recent entry, and the subscription to drops.
import { type Ref, onBeforeUnmount } from 'vue';
import { host } from '../host';
import { quoteIdentifier } from '../sql';
import { failureText } from './failure';
import type { ActiveTab } from './useActiveTab';
import { type Activity, ERROR_LIMIT } from './useActivity';
import type { QueryRun } from './useQueryRun';
import type { Tables } from './useTables';

export interface FileOpening {
  /** The header's "Open files" (no source), a drop, or the recent file of that index. */
  openFiles(source: { drop?: boolean; recent?: number }): Promise<void>;
  /** Subscribes to the back end's drop event until unmount; a drop while a dialog is open is ignored. */
  listenForDrops(): Promise<void>;
}

export function useFileOpening(
  activity: Activity,
  list: Tables,
  query: QueryRun,
  active: ActiveTab,
  dialogOpen: Ref<boolean>,
): FileOpening {
  const { error, status } = activity;

  function openFiles(source: { drop?: boolean; recent?: number }) {
    return activity.run('Opening files…', async () => {
      const opened = await host.open(new Set(list.names()), source.drop === true, source.recent);
      if (!opened) return;
      await list.refresh();
      if (!active.text.value.trim()) {
        active.text.value = `SELECT *\nFROM ${quoteIdentifier(opened.name)};`;
        await query.runQuery(active.text.value);
      }
      if (opened.warning) error.value = opened.warning;
      status.value = opened.skipped.length ? `Skipped ${opened.skipped.join(', ')}` : 'Files loaded';
    });
  }

  let unlisten: (() => void) | null = null;
  let unmounted = false;

  async function listenForDrops() {
    let stopListening: () => void;
    try {
      stopListening = await host.onDrop(() => {
        if (!dialogOpen.value) void openFiles({ drop: true });
      });
    } catch (failure) {
      error.value = failureText(failure, 'message', ERROR_LIMIT);
      return;
    }
    if (unmounted) stopListening();
    else unlisten = stopListening;
  }

  onBeforeUnmount(() => {
    unmounted = true;
    unlisten?.();
    unlisten = null;
  });

  return { openFiles, listenForDrops };
}
