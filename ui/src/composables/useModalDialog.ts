// Showing and closing a modal dialog element, with every closing reported once: what the page's
// two modal dialogs share through ModalDialog.vue.
import type { Ref } from 'vue';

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
