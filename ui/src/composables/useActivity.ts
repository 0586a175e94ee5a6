// The one busy label of the page: at most one user action reaches the back end at a time, and
// how it ended shows in the status or the error line.
import { type Ref, ref } from 'vue';
import { failureText, isAbort } from './failure';

/** How much of a failure's message the error line shows, in UTF-16 code units. */
export const ERROR_LIMIT = 1500;

export interface Activity {
  /** Non-empty while an action runs; its text names the action. */
  busy: Ref<string>;
  /** The last failure or warning to show; empty hides the line. */
  error: Ref<string>;
  /** The footer's message when no action runs. */
  status: Ref<string>;
  /**
   * Runs `step` under `label` unless an action already runs (the request is then dropped). A
   * cancelled run ends in the status, any other failure in the error line; a successful step sets
   * its own status.
   */
  run(label: string, step: () => Promise<void>): Promise<void>;
}

/** `onIdle` hears the busy label an action ended under (a step may change it on its way). */
export function useActivity(onIdle: (label: string) => void = () => {}): Activity {
  const busy = ref('');
  const error = ref('');
  const status = ref('Ready');

  async function run(label: string, step: () => Promise<void>): Promise<void> {
    if (busy.value) return;
    busy.value = label;
    error.value = '';
    try {
      await step();
    } catch (failure) {
      if (isAbort(failure)) {
        status.value = failureText(failure, 'message');
      } else {
        error.value = failureText(failure, 'message', ERROR_LIMIT);
        status.value = 'Action failed';
      }
    } finally {
      const last = busy.value;
      busy.value = '';
      onIdle(last);
    }
  }

  return { busy, error, status, run };
}
