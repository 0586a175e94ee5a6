/**
 * The shell's command bridge, installed before the page's script runs. Everything crosses it as
 * JSON text: a structured value (above all a Vue proxy) may never be answered.
 */
export interface KorvelleBridge {
  /**
   * Calls a back-end command. `args` is the JSON text of the argument object (optional arguments
   * left out). Resolves with the JSON text of the answer ("null" for none); rejects with an Error
   * whose message is the back end's error text unchanged.
   */
  invoke(command: string, args: string): Promise<string>;
  /**
   * Subscribes to a back-end event. The handler receives the event's JSON text ("null" for
   * "korvelle-drop"). Answers the function that ends the subscription.
   */
  listen(event: string, handler: (payload: string) => void): () => void;
  /**
   * Hands the shell a text to keep in its own memory for the rest of the application's run, so
   * that it outlives the page's web process.
   */
  keep(text: string): void;
  /** The text last kept before this page was loaded (its web process had ended), or null. */
  kept(): string | null;
}

declare global {
  interface Window {
    __KORVELLE_BRIDGE__?: KorvelleBridge;
  }
}

export function bridge(): KorvelleBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__KORVELLE_BRIDGE__;
}
