// The application view's busy label, with the keyboard focus kept across its actions.
import { type Ref, nextTick, watch } from 'vue';
import { focusedElement, giveFocusBack } from '../components/focus';
import type { Tab } from '../host';
import { type Activity, useActivity } from './useActivity';

/** The busy label of a run, which shows the Stop button in place of Run. */
export const RUNNING = 'Running query…';

export interface ViewFocus {
  /** The view's root element. */
  root: Ref<HTMLElement | null>;
  /** The SQL editor of the active tab. */
  editor: Ref<{ focus(): void } | null>;
  /** A modal dialog is open: it keeps the focus. */
  dialogOpen: Ref<boolean>;
  /** The tab on show. */
  tab: Ref<Tab | undefined>;
}

export function useViewActivity(view: ViewFocus): Activity {
  // The control under the focus when the running action started (the button pressed, say).
  let pressed: HTMLElement | null = null;
  const activity = useActivity((label) => {
    const control = pressed;
    pressed = null;
    void nextTick(() => keepFocus(control, label));
  });

  // The control that started an action was disabled while it ran, which takes the focus away from
  // it: it gets the focus back once enabled. When that control is gone ("Try sample orders" once a
  // result shows, say), or when a run ends with the focus lost, the editor takes it instead of the
  // page's body. A dialog keeps the focus while it is open.
  function keepFocus(control: HTMLElement | null, label: string) {
    const root = view.root.value;
    if (!root || view.dialogOpen.value || giveFocusBack(root, control)) return;
    if (control || label === RUNNING) view.editor.value?.focus();
  }

  function run(label: string, step: () => Promise<void>): Promise<void> {
    if (!activity.busy.value && view.root.value) pressed = focusedElement(view.root.value);
    return activity.run(label, step);
  }

  // The editor of a new, closed or chosen tab is a new element: it takes the focus once it is in
  // place, so that typing goes on right after ⌘/Ctrl+T or ⌘/Ctrl+W. A dialog keeps the focus while
  // it is open.
  watch(
    view.tab,
    (now, before) => {
      if (now !== before && !view.dialogOpen.value) view.editor.value?.focus();
    },
    { flush: 'post' },
  );

  return { ...activity, run };
}
