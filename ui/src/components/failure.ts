// How the views turn a rejected call into the line they show. Back-end failures arrive as their
// plain text; failures raised in the page are Error objects.

/** The message alone: an Error's message, or the back end's text unchanged. */
export function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === 'object' && 'message' in failure) return String(failure.message);
  return String(failure);
}

/** The text form: "Error: " and the message for a page failure, the back end's text unchanged. */
export function failureText(failure: unknown): string {
  return String(failure);
}

/** True for the web platform's abort kind, which a cancelled run ends with. */
export function isAbort(failure: unknown): boolean {
  return !!failure && typeof failure === 'object' && (failure as { name?: unknown }).name === 'AbortError';
}
