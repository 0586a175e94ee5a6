// Stand-ins for the back end in page tests. A command is answered from a table: a value as it is,
// a function with the call's arguments (a promise it answers holds the call open), and an Error,
// given or answered, rejects with its message alone, the way the command client passes on the
// back end's text.
import type { Mock } from 'vitest';
import type { CommandClient } from '../host/adapter';
import type { KorvelleBridge } from '../host/bridge';

export type Answers = Record<string, unknown>;

/** What a command missing from the table gets: null, or the back end's own refusal. */
export type Missing = 'null' | 'refuse';

export interface Script {
  answers: Answers;
  missing?: Missing;
}

type Invoke = (command: string, args?: object) => Promise<unknown>;

/** Answers one call from the script; `args` as the command received them. */
export async function answer(script: Script, command: string, args: Record<string, unknown>): Promise<unknown> {
  if (!(command in script.answers)) {
    if (script.missing === 'null') return null;
    throw `Command ${command} not found`;
  }
  const entry = script.answers[command];
  const value = typeof entry === 'function' ? await (entry as (a: Record<string, unknown>) => unknown)(args) : entry;
  if (value instanceof Error) throw value.message;
  return value;
}

/**
 * Scripts the mocked `invoke` of the command client (the module `host/client`, replaced by
 * `vi.mock` in the test file) so that every component reaching the back end meets the script.
 */
export function scriptInvoke(invoke: Mock<Invoke>, answers: Answers, missing: Missing = 'refuse'): void {
  invoke.mockImplementation(async (command: string, args?: object) =>
    answer({ answers, missing }, command, (args ?? {}) as Record<string, unknown>),
  );
}

/** The arguments of each call of `command`, in call order. */
export function argsOf(invoke: Mock<Invoke>, command: string): unknown[] {
  return invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);
}

export interface Call {
  command: string;
  /** The arguments as the JSON text the bridge would carry. */
  args: string;
  /** `performance.now()` at the call. */
  at: number;
}

export interface FakeClient {
  client: CommandClient;
  calls: Call[];
  /** Delivers one back-end event to its listeners. */
  emit(event: string): void;
  listeners: Map<string, Set<(payload: unknown) => void>>;
}

/**
 * A command client for the host adapter: answers from the script after a trip through JSON, as
 * over the bridge, and records every call.
 */
export function fakeClient(answers: Answers, missing: Missing = 'refuse'): FakeClient {
  const calls: Call[] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const client: CommandClient = {
    async invoke<T>(command: string, args: object = {}) {
      calls.push({ command, args: JSON.stringify(args), at: performance.now() });
      return (await answer({ answers, missing }, command, JSON.parse(JSON.stringify(args)))) as T;
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
  };
  const emit = (event: string) => listeners.get(event)?.forEach((handler) => handler(null));
  return { client, calls, emit, listeners };
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

/** A promise settled from outside, to hold a call open. */
export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

/** Installs a stand-in for the shell's command bridge; only the parts a test needs. */
export function installBridge(bridge: Partial<KorvelleBridge>): void {
  window.__KORVELLE_BRIDGE__ = bridge as KorvelleBridge;
}

/** Takes the stand-in bridge away again, as on a page without the shell. */
export function removeBridge(): void {
  delete window.__KORVELLE_BRIDGE__;
}
