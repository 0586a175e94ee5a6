// What the page's two modal dialogs share: showing and closing the dialog element, with every
// closing reported once, and the wrapper that runs one back-end step at a time.
import { type Ref, ref } from 'vue';
import { failureText } from './failure';

export interface ModalDialog {
  /** Shows the dialog as a modal one unless it is already open; reports `true`. */
  show(): void;
  /** Closes the dialog; reports `false`. */
  close(): void;
  /** For `keydown.esc` and `cancel`: closes unless a step is in flight, never by the browser. */
  onEscape(event: Event): void;
  /** For `close`: a dialog closed some other way still reports that no dialog is open. */
  onClosed(): void;
}

/** `dialog` is the template ref of the dialog element. */
export function useModalDialog(
  dialog: Ref<HTMLDialogElement | null>,
  working: Ref<boolean>,
  onModal: (open: boolean) => void,
): ModalDialog {
  // The dialog is shown by us; cleared by every closing, whatever closed it.
  let shown = false;

  function show() {
    const el = dialog.value;
    if (el && !el.open) el.showModal();
    shown = true;
    onModal(true);
  }

  function close() {
    shown = false;
    const el = dialog.value;
    if (el?.open) el.close();
    onModal(false);
  }

  // Escape is handled on keydown: preventing only `cancel` would let a second Escape close the
  // dialog behind our back. A `cancel` that still arrives (focus outside the dialog) is handled alike.
  function onEscape(event: Event) {
    event.preventDefault();
    if (!working.value) close();
  }

  function onClosed() {
    if (shown) close();
  }

  return { show, close, onEscape, onClosed };
}

export interface DialogSteps {
  /** A step is in flight. */
  working: Ref<boolean>;
  /** The dialog's error line. */
  error: Ref<string>;
  /** Runs `step` unless one is in flight; its failure's text form, cut to the limit, becomes the error. */
  run(step: () => Promise<unknown>): Promise<void>;
}

/** `onStart` clears what else a new step replaces (a question, a status). */
export function useDialogSteps(limit: number, onStart: () => void = () => {}): DialogSteps {
  const working = ref(false);
  const error = ref('');

  async function run(step: () => Promise<unknown>): Promise<void> {
    if (working.value) return;
    working.value = true;
    error.value = '';
    onStart();
    try {
      await step();
    } catch (failure) {
      error.value = failureText(failure).slice(0, limit);
    } finally {
      working.value = false;
    }
  }

  return { working, error, run };
}
