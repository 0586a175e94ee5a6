// How the views turn a rejected call into the line they show. Back-end failures arrive as their
// plain text, which every view shows unchanged; failures raised in the page are Error objects.

/**
 * How a view words a failure raised in the page: its message alone (the application view's error
 * line and what reaches it), or its text form, "Error: " and the message (the dialogs).
 */
export type FailureForm = 'message' | 'text';

/** The line shown for `failure` in `form`, cut to its first `limit` UTF-16 code units. */
export function failureText(failure: unknown, form: FailureForm, limit = Infinity): string {
  const text =
    form === 'message' && failure && typeof failure === 'object' && 'message' in failure
      ? String(failure.message)
      : String(failure);
  return text.slice(0, limit);
}

/** True for the web platform's abort kind, which a cancelled run ends with. */
export function isAbort(failure: unknown): boolean {
  return !!failure && typeof failure === 'object' && (failure as { name?: unknown }).name === 'AbortError';
}
