// The wrapper of a modal dialog's back-end calls: one step at a time, its failure shown in the
// dialog's own error line.
import { type Ref, ref } from 'vue';
import { failureText } from './failure';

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
      error.value = failureText(failure, 'text', limit);
    } finally {
      working.value = false;
    }
  }

  return { working, error, run };
}
