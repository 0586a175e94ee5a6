// The page's own adapter, wired to the shared stores, with the command client replaced.
import { describe, expect, it, vi } from 'vitest';

const invoke = vi.fn(async (_command: string, _args?: object): Promise<unknown> => null);
vi.mock('./client', () => ({ invoke, listen: vi.fn(() => () => {}), keep: vi.fn(), kept: () => null }));

const { host } = await import('./index');
const stores = await import('../stores');

describe('host', () => {
  it('reads the live preferences store and shares the tabs store', async () => {
    stores.applySettings({ theme: 'Dark', font: 14, height: 26, memory: 2048, threads: 8, remember: true });
    await host.desktop.configure();
    expect(invoke).toHaveBeenLastCalledWith('configure', { limits: { memory: 2048, threads: 8 } });
    expect(host.desktop.settings).toBe(stores.settings);
    expect(host.desktop.editor).toBe(stores.editor);
    expect(stores.editor.tabs[0]!.title).toBe('Query 1');
    host.desktop.loadTab({ title: 'History', sql: 'SELECT 1' });
    expect(stores.editor.tabs).toEqual([{ title: 'History', sql: 'SELECT 1' }]);
  });
});
