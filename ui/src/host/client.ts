// The only module that talks to the shell's command bridge. Tests replace it.
import { bridge } from './bridge';

const UNAVAILABLE = 'The desktop bridge is unavailable.';

/**
 * Calls `command` with `args` (keys whose value is undefined are left out) and answers the parsed
 * result. A back-end failure rejects with its error text as a plain string, so that it can be shown
 * unchanged; a failure made on the page rejects with an Error.
 */
export async function invoke<T = unknown>(command: string, args: object = {}): Promise<T> {
  const channel = bridge();
  if (!channel) throw new Error(UNAVAILABLE);
  // Always text: JSON.stringify also reads through reactive proxies.
  const text = JSON.stringify(args);
  let answer: string;
  try {
    answer = await channel.invoke(command, text);
  } catch (failure) {
    throw failure instanceof Error ? failure.message : String(failure);
  }
  return JSON.parse(answer) as T;
}

/** Subscribes to a back-end event; answers the function that ends the subscription. */
export function listen(event: string, handler: (payload: unknown) => void): () => void {
  const channel = bridge();
  if (!channel) throw new Error(UNAVAILABLE);
  return channel.listen(event, (payload) => {
    let value: unknown = null;
    try {
      value = JSON.parse(payload);
    } catch {
      // An unreadable payload still counts as one event.
    }
    handler(value);
  });
}

/** Hands the shell a text to keep beyond the page's web process; without the shell, nothing. */
export function keep(text: string): void {
  const channel = bridge();
  if (typeof channel?.keep === 'function') channel.keep(text);
}

/** The text the shell kept for the page before this one, or null. */
export function kept(): string | null {
  const channel = bridge();
  const text = typeof channel?.kept === 'function' ? channel.kept() : null;
  return typeof text === 'string' ? text : null;
}
