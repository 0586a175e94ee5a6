// The page's tabs across the end of its web process: the adapter's module hands the tabs store to
// the shell's keeping, with the command client replaced.
import { describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';

const lost = {
  tabs: [
    { title: 'Query 2', sql: 'SELECT 2' },
    { title: 'report.sql', sql: 'SELECT 3' },
  ],
  active: 1,
  counter: 2,
};
const keep = vi.fn();
vi.mock('./client', () => ({
  invoke: vi.fn(),
  listen: vi.fn(() => () => {}),
  keep,
  kept: () => JSON.stringify(lost),
}));

const { host } = await import('./index');
const stores = await import('../stores');

describe('the tabs of a lost page', () => {
  it('are the tabs of the page that takes its place, and its changes are kept', async () => {
    expect(host.desktop.editor).toBe(stores.editor);
    expect({ ...stores.editor }).toEqual({ tabs: lost.tabs, active: 1 });
    stores.editor.tabs[1]!.sql += ' + 1';
    stores.addTab();
    await nextTick();
    expect(keep).toHaveBeenCalledOnce();
    expect(JSON.parse(keep.mock.calls[0]![0] as string)).toEqual({
      tabs: [lost.tabs[0], { title: 'report.sql', sql: 'SELECT 3 + 1' }, { title: 'Query 3', sql: '' }],
      active: 2,
      counter: 3,
    });
  });
});
