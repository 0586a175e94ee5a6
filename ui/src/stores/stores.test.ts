import { describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import {
  createPreferencesStore,
  createTabsStore,
  defaultPreferences,
  PREFERENCES_KEY,
  PREFERENCES_MESSAGE,
  TABS_MESSAGE,
} from './index';

function memoryStorage(initial?: string): Storage {
  const items = new Map<string, string>();
  if (initial !== undefined) items.set(PREFERENCES_KEY, initial);
  return {
    get length() {
      return items.size;
    },
    clear: () => items.clear(),
    getItem: (key) => items.get(key) ?? null,
    key: (index) => [...items.keys()][index] ?? null,
    removeItem: (key) => void items.delete(key),
    setItem: (key, value) => void items.set(key, String(value)),
  };
}

function loaded(stored: string | undefined) {
  const storage = memoryStorage(stored);
  const store = createPreferencesStore(() => storage);
  store.loadSettings();
  return { store, storage };
}

const valid = { theme: 'Dark', font: 20, height: 16, memory: 8192, threads: 16, remember: true };

describe('preferences', () => {
  it('loads stored values and writes the six keys in order, dropping extras', () => {
    const { store, storage } = loaded(JSON.stringify({ extra: 1, ...valid, theme: 'Light' }));
    expect({ ...store.settings }).toEqual({ ...valid, theme: 'Light' });
    store.saveSettings();
    expect(storage.getItem(PREFERENCES_KEY)).toBe(
      '{"theme":"Light","font":20,"height":16,"memory":8192,"threads":16,"remember":true}',
    );
  });

  it.each([
    ['nothing stored', undefined],
    ['empty text', ''],
    ['not JSON', '{theme:'],
    ['null', 'null'],
    ['an array', JSON.stringify([valid])],
    ['a number', '42'],
    ['font 21', JSON.stringify({ ...valid, font: 21 })],
    ['theme in lower case', JSON.stringify({ ...valid, theme: 'dark' })],
    ['remember as text', JSON.stringify({ ...valid, remember: 'true' })],
    ['memory as text', JSON.stringify({ ...valid, memory: '512' })],
    ['a fraction', JSON.stringify({ ...valid, height: 20.5 })],
    ['a missing field', JSON.stringify({ ...valid, threads: undefined })],
    ['threads 0', JSON.stringify({ ...valid, threads: 0 })],
  ])('keeps every default with %s', (_, stored) => {
    expect({ ...loaded(stored).store.settings }).toEqual(defaultPreferences());
  });

  it('keeps the defaults when storage cannot be reached', () => {
    const store = createPreferencesStore(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    store.loadSettings();
    expect({ ...store.settings }).toEqual(defaultPreferences());
    expect(() => store.saveSettings()).toThrow('denied');
  });

  it('applies all six fields at once or none', () => {
    const { store } = loaded(undefined);
    store.applySettings({ ...valid, unknown: 'ignored' });
    expect({ ...store.settings }).toEqual(valid);
    for (const bad of [
      { ...valid, theme: 'System', memory: 8193 },
      { ...valid, font: 11 },
      { ...valid, height: 46 },
      { ...valid, memory: 127 },
      { ...valid, threads: 17 },
      { ...valid, font: Number.NaN },
      { ...valid, font: Number.POSITIVE_INFINITY },
      { ...valid, remember: 1 },
      null,
      'valid',
    ]) {
      expect(() => store.applySettings(bad)).toThrow(new Error(PREFERENCES_MESSAGE));
      expect({ ...store.settings }).toEqual(valid);
    }
  });

  it('passes a refused write to the caller', () => {
    const storage = memoryStorage();
    storage.setItem = () => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
    const store = createPreferencesStore(() => storage);
    expect(() => store.saveSettings()).toThrow('The quota has been exceeded.');
  });
});

describe('tabs', () => {
  const titles = (store: ReturnType<typeof createTabsStore>) => store.editor.tabs.map((tab) => tab.title);

  it('starts with Query 1 and never reuses a number', () => {
    const store = createTabsStore();
    expect(store.editor).toEqual({ tabs: [{ title: 'Query 1', sql: '' }], active: 0 });
    store.closeTab();
    expect(store.editor).toEqual({ tabs: [{ title: 'Query 2', sql: '' }], active: 0 });
    store.addTab();
    store.addTab({ title: 'Mine', sql: 'SELECT 1' });
    expect(titles(store)).toEqual(['Query 2', 'Query 3', 'Mine']);
    expect(store.editor.active).toBe(2);
    // A restored workspace replaces the tabs; the counter carries on.
    store.editor.tabs = [{ title: 'Query 1', sql: '' }];
    store.editor.active = 0;
    expect(store.newTab().title).toBe('Query 4');
  });

  it('holds at most 32 tabs', () => {
    const store = createTabsStore();
    for (let i = 1; i < 32; i += 1) store.addTab();
    store.editor.active = 5;
    store.editor.tabs[5]!.sql = 'SELECT 1';
    expect(() => store.addTab()).toThrow(new Error(TABS_MESSAGE));
    expect(() => store.loadTab({ title: 'History', sql: 'SELECT 2' })).toThrow(new Error(TABS_MESSAGE));
    expect(store.editor.tabs).toHaveLength(32);
    expect(store.editor.active).toBe(5);
    // The refused addTab took no number.
    store.closeTab();
    store.addTab();
    expect(store.editor.tabs[31]!.title).toBe('Query 33');
    store.editor.active = 3;
    store.loadTab({ title: 'History', sql: 'SELECT 2' });
    expect(store.editor.tabs[3]).toEqual({ title: 'History', sql: 'SELECT 2' });
  });

  it('loads into a blank active tab, else into a new one', () => {
    const store = createTabsStore();
    store.editor.tabs[0]!.sql = ' \n\t\u00a0';
    const before = store.editor.tabs[0];
    const tab = { title: 'Sample orders', sql: 'SELECT 1' };
    store.loadTab(tab);
    expect(store.editor).toEqual({ tabs: [tab], active: 0 });
    expect(store.editor.tabs[0]).not.toBe(before);
    tab.sql = 'changed by the caller';
    expect(store.editor.tabs[0]!.sql).toBe('SELECT 1');
    store.loadTab({ title: 'Sample orders', sql: 'SELECT 1' });
    expect(titles(store)).toEqual(['Sample orders', 'Sample orders']);
    expect(store.editor.active).toBe(1);
  });

  it.each([
    [2, ['Query 1', 'Query 2'], 1],
    [0, ['Query 2', 'Query 3'], 0],
    [1, ['Query 1', 'Query 3'], 1],
  ])('closing tab %i of three leaves %j with %i active', (active, left, nowActive) => {
    const store = createTabsStore();
    store.addTab();
    store.addTab();
    store.editor.active = active;
    store.closeTab();
    expect(titles(store)).toEqual(left);
    expect(store.editor.active).toBe(nowActive);
  });
});

describe('tabs kept beyond the page', () => {
  function keeper(kept: string | null = null) {
    const texts: string[] = [];
    return { texts, kept: () => kept, keep: (text: string) => void texts.push(text) };
  }
  const lost = {
    tabs: [
      { title: 'Query 1', sql: 'SELECT 1' },
      { title: 'report.sql', sql: "SELECT 'é\u0000𝄞'\r\n" },
      { title: 'Query 4', sql: '' },
    ],
    active: 1,
    counter: 4,
  };

  it('hands every change to the keeper, at once and once, and a later page goes on with them', async () => {
    const first = createTabsStore();
    const kept = keeper();
    first.keepWith(kept);
    expect(first.editor.tabs).toEqual([{ title: 'Query 1', sql: '' }]);
    first.editor.tabs[0]!.sql = 'SELECT';
    first.editor.tabs[0]!.sql = 'SELECT 1';
    await nextTick();
    expect(kept.texts).toEqual(['{"tabs":[{"title":"Query 1","sql":"SELECT 1"}],"active":0,"counter":1}']);
    first.addTab();
    first.addTab({ title: 'report.sql', sql: lost.tabs[1]!.sql });
    first.editor.active = 1;
    first.closeTab();
    first.addTab();
    first.loadTab({ title: 'report.sql', sql: lost.tabs[1]!.sql });
    first.editor.active = 1;
    first.editor.active = 1;
    await nextTick();
    expect(kept.texts).toHaveLength(2);
    expect(JSON.parse(kept.texts[1]!)).toEqual({
      tabs: [lost.tabs[0], lost.tabs[1], lost.tabs[1]],
      active: 1,
      counter: 3,
    });

    const later = createTabsStore();
    later.keepWith(keeper(JSON.stringify(lost)));
    expect({ ...later.editor }).toEqual({ tabs: lost.tabs, active: 1 });
    expect(later.newTab().title).toBe('Query 5');
  });

  const tab = { title: 'T', sql: 'S' };
  it.each([
    ['not JSON', '{"tabs":'],
    ['null', 'null'],
    ['no tabs', JSON.stringify({ ...lost, tabs: [] })],
    ['33 tabs', JSON.stringify({ ...lost, tabs: Array.from({ length: 33 }, () => tab) })],
    ['a tab without text', JSON.stringify({ ...lost, tabs: [{ title: 'T' }] })],
    ['a title that is not text', JSON.stringify({ ...lost, tabs: [{ title: 1, sql: '' }] })],
    ['active past the tabs', JSON.stringify({ ...lost, active: 3 })],
    ['active a fraction', JSON.stringify({ ...lost, active: 0.5 })],
    ['no counter', JSON.stringify({ ...lost, counter: undefined })],
    ['a negative counter', JSON.stringify({ ...lost, counter: -1 })],
  ])('starts afresh from a kept text with %s', (_, text) => {
    const store = createTabsStore();
    store.keepWith(keeper(text));
    expect({ ...store.editor }).toEqual({ tabs: [{ title: 'Query 1', sql: '' }], active: 0 });
  });
});
