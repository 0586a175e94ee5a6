import { afterEach, describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { installBridge as install, removeBridge } from '../test-support/back-end';
import { invoke, keep, kept, listen } from './client';

afterEach(removeBridge);

describe('invoke', () => {
  it('posts JSON text, also for reactive arguments, leaving out absent keys', async () => {
    const posted: unknown[] = [];
    install({
      invoke: async (_command, args) => {
        posted.push(args);
        return '{"tabs":[{"title":"Q","sql":""}],"active":0}';
      },
    });
    const editor = reactive({ tabs: [{ title: 'Q', sql: '' }], active: 0 });
    const answer = await invoke('save_workspace', { name: 'w', editor, recent: undefined });
    expect(posted).toEqual(['{"name":"w","editor":{"tabs":[{"title":"Q","sql":""}],"active":0}}']);
    expect(answer).toEqual({ tabs: [{ title: 'Q', sql: '' }], active: 0 });
    await invoke('tables');
    expect(posted[1]).toBe('{}');
  });

  it('answers null for "null"', async () => {
    install({ invoke: async () => 'null' });
    await expect(invoke('configure', { limits: { memory: 512, threads: 2 } })).resolves.toBeNull();
  });

  it('rejects with the back-end text itself, so it shows unchanged', async () => {
    const text = 'invalid args `id` for command `run_query`: command run_query missing required key id';
    install({ invoke: () => Promise.reject(new Error(text)) });
    const failure = await invoke('run_query', {}).catch((reason: unknown) => reason);
    expect(failure).toBe(text);
    expect(String(failure)).toBe(text);
    install({ invoke: () => Promise.reject('plain text') });
    await expect(invoke('x')).rejects.toBe('plain text');
  });

  it('fails as a page error without the bridge or with an unreadable answer', async () => {
    const missing = await invoke('tables').catch((reason: unknown) => reason);
    expect(missing).toBeInstanceOf(Error);
    expect(String(missing)).toMatch(/^Error: /);
    install({ invoke: async () => '{oops' });
    await expect(invoke('tables')).rejects.toBeInstanceOf(Error);
  });
});

describe('listen', () => {
  it('hands parsed payloads to the handler and returns the unlisten function', () => {
    const unlisten = vi.fn();
    let deliver: (payload: string) => void = () => {};
    install({
      listen: (event, handler) => {
        expect(event).toBe('korvelle-drop');
        deliver = handler;
        return unlisten;
      },
    });
    const handler = vi.fn();
    const stop = listen('korvelle-drop', handler);
    deliver('null');
    deliver('{"a":1}');
    deliver('not json');
    expect(handler.mock.calls).toEqual([[null], [{ a: 1 }], [null]]);
    stop();
    expect(unlisten).toHaveBeenCalledOnce();
  });
});

describe('keep and kept', () => {
  it('pass through the shell, and ask nothing of a page without it', () => {
    expect(kept()).toBeNull();
    expect(() => keep('x')).not.toThrow();
    const texts: string[] = [];
    install({ keep: (text) => void texts.push(text), kept: () => 'before' });
    keep('{"tabs":[]}');
    expect(texts).toEqual(['{"tabs":[]}']);
    expect(kept()).toBe('before');
  });
});
