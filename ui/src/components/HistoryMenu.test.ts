import { mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import HistoryMenu from './HistoryMenu.vue';
import { HISTORY_KEY } from './history-storage';

type Menu = ReturnType<typeof mountMenu>;

function mountMenu() {
  return mount(HistoryMenu, { attachTo: document.body });
}

function remember(menu: Menu, text: string) {
  (menu.vm as unknown as { remember(text: string): void }).remember(text);
}

const entryTexts = (menu: Menu) => menu.findAll('button.entry').map((button) => button.text());
const stored = () => window.localStorage.getItem(HISTORY_KEY);
const mode = (menu: Menu) => (menu.find('select').element as HTMLSelectElement).value;

async function chooseMode(menu: Menu, value: string) {
  await menu.find('select').setValue(value);
}

beforeEach(() => window.localStorage.clear());
// Each test that makes storage refuse restores it here, also when it fails halfway.
const refusals: { mockRestore(): void }[] = [];
function refuse(method: 'getItem' | 'setItem' | 'removeItem') {
  const spy = vi.spyOn(window.localStorage, method).mockImplementation(() => {
    throw new Error('refused');
  });
  refusals.push(spy);
  return spy;
}

afterEach(() => {
  for (const spy of refusals.splice(0)) spy.mockRestore();
  document.body.innerHTML = '';
});

describe('loading the stored history', () => {
  const forty = Array.from({ length: 40 }, (_, i) => (i === 5 ? 5 : `SELECT ${i}`));
  const firstThirtyTexts = forty.filter((item) => typeof item === 'string').slice(0, 30);

  it.each([
    ['missing key', null, 'session', []],
    ['empty text', '', 'session', []],
    ['"off"', 'off', 'off', []],
    ['"off " with a trailing space', 'off ', 'session', []],
    ['an object', '{}', 'session', []],
    ['text that is not JSON', '[SELECT', 'session', []],
    ['an empty array', '[]', 'local', []],
    ['repeated texts', '["SELECT 1","SELECT 1"]', 'local', ['SELECT 1', 'SELECT 1']],
    ['an array without any text', '[1, null, {}]', 'local', []],
    ['40 elements, one a number', JSON.stringify(forty), 'local', firstThirtyTexts],
    [
      'a text over 100,000 characters',
      JSON.stringify(['x'.repeat(100_001), 'y'.repeat(100_000)]),
      'local',
      ['y'.repeat(100_000)],
    ],
  ])('%s', (_name, value, expectedMode, expectedEntries) => {
    if (value !== null) window.localStorage.setItem(HISTORY_KEY, value);
    const menu = mountMenu();
    expect(mode(menu)).toBe(expectedMode);
    expect(entryTexts(menu)).toEqual(expectedEntries);
    expect(menu.find('[role="alert"]').exists()).toBe(false);
  });

  it('starts an empty session history when storage cannot be read', () => {
    window.localStorage.setItem(HISTORY_KEY, '["SELECT 1"]');
    refuse('getItem');
    const menu = mountMenu();
    expect(mode(menu)).toBe('session');
    expect(menu.text()).toContain('No queries yet.');
    expect(menu.find('[role="alert"]').exists()).toBe(false);
  });
});

describe('remembering queries', () => {
  it('puts the trimmed text first without repeats and keeps 30', async () => {
    const menu = mountMenu();
    for (let i = 1; i <= 31; i++) remember(menu, `SELECT ${i}`);
    remember(menu, '  SELECT 20\n');
    await menu.vm.$nextTick();
    const texts = entryTexts(menu);
    expect(texts).toHaveLength(30);
    expect(texts[0]).toBe('SELECT 20');
    expect(texts.filter((text) => text === 'SELECT 20')).toHaveLength(1);
    expect(texts).not.toContain('SELECT 1');
    expect(texts.at(-1)).toBe('SELECT 2');
    // In session mode nothing reaches storage.
    expect(stored()).toBeNull();
  });

  it('writes each remembered query in local mode', () => {
    window.localStorage.setItem(HISTORY_KEY, '["SELECT 1"]');
    const menu = mountMenu();
    remember(menu, 'SELECT 2 ');
    remember(menu, ' SELECT 1');
    expect(JSON.parse(stored()!)).toEqual(['SELECT 1', 'SELECT 2']);
  });

  it('keeps nothing in off mode', async () => {
    window.localStorage.setItem(HISTORY_KEY, 'off');
    const menu = mountMenu();
    remember(menu, 'SELECT 1');
    await menu.vm.$nextTick();
    expect(entryTexts(menu)).toEqual([]);
    expect(menu.text()).toContain('History is disabled.');
    expect(stored()).toBe('off');
  });
});

describe('changing the mode and clearing', () => {
  it('follows local, session, off and back to local', async () => {
    window.localStorage.setItem(HISTORY_KEY, '["SELECT 1","SELECT 2"]');
    const menu = mountMenu();

    await chooseMode(menu, 'session');
    expect(stored()).toBeNull();
    expect(entryTexts(menu)).toEqual(['SELECT 1', 'SELECT 2']);

    await chooseMode(menu, 'local');
    expect(JSON.parse(stored()!)).toEqual(['SELECT 1', 'SELECT 2']);

    await chooseMode(menu, 'off');
    expect(stored()).toBe('off');
    expect(entryTexts(menu)).toEqual([]);
    expect(menu.text()).toContain('History is disabled.');

    await chooseMode(menu, 'local');
    expect(stored()).toBe('[]');
    expect(menu.text()).toContain('No queries yet.');
  });

  it('clears the entries and what is stored', async () => {
    window.localStorage.setItem(HISTORY_KEY, '["SELECT 1"]');
    const menu = mountMenu();
    await menu.find('button.quiet').trigger('click');
    expect(entryTexts(menu)).toEqual([]);
    expect(stored()).toBe('[]');
    expect(menu.find('button.quiet').exists()).toBe(false);
  });

  it('reports a refused write, keeps the entries, and clears the report on the next good write', async () => {
    window.localStorage.setItem(HISTORY_KEY, '["SELECT 1"]');
    const menu = mountMenu();
    const setItem = refuse('setItem');
    remember(menu, 'SELECT 2');
    await menu.vm.$nextTick();
    expect(menu.find('[role="alert"]').text()).toBe('Could not update browser storage.');
    expect(entryTexts(menu)).toEqual(['SELECT 2', 'SELECT 1']);

    setItem.mockRestore();
    remember(menu, 'SELECT 3');
    await menu.vm.$nextTick();
    expect(menu.find('[role="alert"]').exists()).toBe(false);
    expect(JSON.parse(stored()!)).toEqual(['SELECT 3', 'SELECT 2', 'SELECT 1']);
  });

  it('reports a refused removal when switching to session', async () => {
    window.localStorage.setItem(HISTORY_KEY, '["SELECT 1"]');
    const menu = mountMenu();
    refuse('removeItem');
    await chooseMode(menu, 'session');
    expect(menu.find('[role="alert"]').text()).toBe('Could not update browser storage.');
    expect(mode(menu)).toBe('session');
    expect(entryTexts(menu)).toEqual(['SELECT 1']);
  });
});

describe('the drop-down', () => {
  async function openMenu() {
    window.localStorage.setItem(HISTORY_KEY, '["SELECT 1","SELECT\\n  2"]');
    const menu = mountMenu();
    (menu.element as HTMLDetailsElement).open = true;
    await menu.vm.$nextTick();
    return menu;
  }

  it('emits the whole text of a chosen entry and closes', async () => {
    const menu = await openMenu();
    const second = menu.findAll('button.entry')[1]!;
    expect(second.attributes('title')).toBe('SELECT\n  2');
    await second.trigger('click');
    expect(menu.emitted('select')).toEqual([['SELECT\n  2']]);
    expect((menu.element as HTMLDetailsElement).open).toBe(false);
  });

  it('closes on Escape and when focus moves outside, but not when focus goes nowhere', async () => {
    const outside = document.createElement('button');
    document.body.appendChild(outside);
    const menu = await openMenu();
    const details = menu.element as HTMLDetailsElement;
    const entry = menu.find('button.entry');

    await entry.trigger('focusout', { relatedTarget: null });
    expect(details.open).toBe(true);
    await entry.trigger('focusout', { relatedTarget: menu.find('select').element });
    expect(details.open).toBe(true);
    await entry.trigger('focusout', { relatedTarget: outside });
    expect(details.open).toBe(false);

    details.open = true;
    await entry.trigger('keydown', { key: 'Escape' });
    expect(details.open).toBe(false);
    expect(document.activeElement).toBe(menu.find('summary').element);
  });
});
