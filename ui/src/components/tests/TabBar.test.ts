import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { invoke } from '../../host/client';
import { editor, settings, defaultPreferences, PREFERENCES_KEY } from '../../stores';
import { type Answers, scriptInvoke } from '../../test-support/back-end';
import TabBar from '../TabBar.vue';

vi.mock('../../host/client', () => ({ invoke: vi.fn(), keep: vi.fn(), kept: () => null }));

const call = vi.mocked(invoke);

enableAutoUnmount(afterEach);

/** Answers each command from the table; any other command is refused. */
const backEnd = (answers: Answers) => scriptInvoke(call, answers);

const EMPTY = { queries: [] as string[], workspaces: [] as string[], recent: [] as string[] };

function setTabs(tabs: { title: string; sql: string }[], active = 0) {
  editor.tabs = tabs.map((tab) => ({ ...tab }));
  editor.active = active;
}

function mountTools(busy = '') {
  return mount(TabBar, { props: { busy }, attachTo: document.body });
}

function dialogOf(wrapper: ReturnType<typeof mountTools>) {
  return wrapper.get('dialog').element as HTMLDialogElement;
}

async function press(key: string, mods: Partial<KeyboardEventInit> = { ctrlKey: true }) {
  const event = new KeyboardEvent('keydown', { key, cancelable: true, bubbles: true, ...mods });
  window.dispatchEvent(event);
  await flushPromises();
  return event;
}

function button(wrapper: ReturnType<typeof mountTools>, text: string) {
  const found = wrapper.findAll('button').find((b) => b.text() === text || b.attributes('aria-label') === text);
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

beforeEach(() => {
  call.mockReset();
  backEnd({ library_index: EMPTY });
  setTabs([{ title: 'Query 1', sql: '' }]);
  Object.assign(settings, defaultPreferences());
  localStorage.clear();
});

afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('tab bar', () => {
  it('shows one tab button per tab and switches on click', async () => {
    setTabs([
      { title: 'Query 1', sql: 'SELECT 1' },
      { title: 'Orders', sql: '' },
    ]);
    const wrapper = mountTools();
    const tabs = wrapper.findAll('[role="tab"]');
    expect(tabs.map((t) => [t.text(), t.attributes('aria-selected')])).toEqual([
      ['Query 1', 'true'],
      ['Orders', 'false'],
    ]);
    await tabs[1]!.trigger('click');
    expect(editor.active).toBe(1);
  });

  it('disables every control while busy', () => {
    setTabs([{ title: 'Query 1', sql: 'SELECT 1' }]);
    const wrapper = mountTools('Running query…');
    const tabbar = wrapper.get('.tabbar');
    expect(tabbar.findAll('button').every((b) => b.attributes('disabled') !== undefined)).toBe(true);
  });

  it('closes a blank tab at once and asks before closing one with text', async () => {
    setTabs([
      { title: 'A', sql: '  \n' },
      { title: 'B', sql: 'SELECT 2' },
    ]);
    const wrapper = mountTools();
    await button(wrapper, 'Close current tab').trigger('click');
    expect(editor.tabs.map((t) => t.title)).toEqual(['B']);
    expect(dialogOf(wrapper).open).toBe(false);

    await button(wrapper, 'Close current tab').trigger('click');
    expect(dialogOf(wrapper).open).toBe(true);
    expect(wrapper.get('dialog fieldset').text()).toContain('Close “B”? Unsaved changes will be lost.');
    await button(wrapper, 'Close tab').trigger('click');
    expect(editor.tabs).toHaveLength(1);
    expect(editor.tabs[0]!.title).not.toBe('B');
    expect(dialogOf(wrapper).open).toBe(false);
    expect(wrapper.emitted('modal')).toEqual([[true], [false]]);
  });
});

describe('shortcuts', () => {
  it.each([
    // [key, modifiers, prevented, outcome]
    ['s', { ctrlKey: true }, true, 'none'],
    ['S', { metaKey: true }, true, 'none'],
    ['s', { ctrlKey: true, shiftKey: true }, false, 'none'],
    ['w', { ctrlKey: true, altKey: true }, false, 'none'],
    ['t', {}, false, 'none'],
    ['t', { ctrlKey: true }, true, 'tab'],
    ['x', { ctrlKey: true }, false, 'none'],
  ] as const)('%s with %o on a blank tab: prevented %s, %s', async (key, mods, prevented, outcome) => {
    const wrapper = mountTools();
    const event = await press(key, mods);
    expect(event.defaultPrevented).toBe(prevented);
    expect(editor.tabs).toHaveLength(outcome === 'tab' ? 2 : 1);
    expect(dialogOf(wrapper).open).toBe(false);
  });

  it('Ctrl+S with text opens "Save query" with the title selected', async () => {
    setTabs([{ title: 'Revenue', sql: 'SELECT 1' }]);
    const wrapper = mountTools();
    await press('s');
    expect(dialogOf(wrapper).open).toBe(true);
    expect(wrapper.get('dialog').attributes('aria-label')).toBe('Save query');
    const field = wrapper.get('dialog input[type="text"]').element as HTMLInputElement;
    expect(field.value).toBe('Revenue');
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 7]);
    expect(call).toHaveBeenCalledWith('library_index', {});
  });

  it('does nothing but prevent while busy, while a dialog is open, or at 32 tabs', async () => {
    setTabs(Array.from({ length: 32 }, (_, i) => ({ title: `T${i}`, sql: '' })));
    const wrapper = mountTools();
    expect((await press('t')).defaultPrevented).toBe(true);
    expect(editor.tabs).toHaveLength(32);
    expect(button(wrapper, 'New tab').attributes('disabled')).toBeDefined();

    setTabs([{ title: 'Q', sql: 'SELECT 1' }]);
    await wrapper.setProps({ busy: 'Running query…' });
    expect((await press('w')).defaultPrevented).toBe(true);
    expect(dialogOf(wrapper).open).toBe(false);

    await wrapper.setProps({ busy: '' });
    await button(wrapper, 'Preferences').trigger('click');
    await press('w');
    await press('t');
    expect(wrapper.get('dialog').attributes('aria-label')).toBe('Preferences');
    expect(editor.tabs).toHaveLength(1);
  });
});

describe('saving a query', () => {
  async function openSave(listing = EMPTY) {
    backEnd({ library_index: listing, save_query: null });
    setTabs([{ title: 'Query 1', sql: 'SELECT 42' }]);
    const wrapper = mountTools();
    await button(wrapper, 'Save').trigger('click');
    await flushPromises();
    return wrapper;
  }

  it('saves under the trimmed name, renames the tab and closes with a status', async () => {
    const wrapper = await openSave();
    await wrapper.get('dialog input[type="text"]').setValue('  Answer ');
    await wrapper.get('dialog form').trigger('submit');
    await flushPromises();
    expect(call).toHaveBeenCalledWith('save_query', { name: 'Answer', sql: 'SELECT 42' });
    expect(editor.tabs[0]!.title).toBe('Answer');
    expect(dialogOf(wrapper).open).toBe(false);
    expect(wrapper.emitted('status')).toEqual([['Query saved']]);
    expect(wrapper.emitted('modal')).toEqual([[true], [false]]);
  });

  it('asks before replacing a saved name; Cancel returns to the form', async () => {
    const wrapper = await openSave({ ...EMPTY, queries: ['Answer'] });
    await wrapper.get('dialog input[type="text"]').setValue('Answer');
    await wrapper.get('dialog form').trigger('submit');
    expect(wrapper.get('dialog fieldset').text()).toContain('Replace “Answer” in your library?');
    expect(call).not.toHaveBeenCalledWith('save_query', expect.anything());

    await button(wrapper, 'Cancel').trigger('click');
    expect(wrapper.find('dialog input[type="text"]').exists()).toBe(true);

    await wrapper.get('dialog form').trigger('submit');
    await button(wrapper, 'Confirm').trigger('click');
    await flushPromises();
    expect(call).toHaveBeenCalledWith('save_query', { name: 'Answer', sql: 'SELECT 42' });
    expect(wrapper.emitted('status')).toEqual([['Query saved']]);
  });

  it('keeps the dialog, the title and the back end’s text on failure, cut to 1,000 units', async () => {
    const wrapper = await openSave();
    const long = 'x'.repeat(1200);
    backEnd({ save_query: new Error(long) });
    await wrapper.get('dialog input[type="text"]').setValue('Answer');
    await wrapper.get('dialog form').trigger('submit');
    await flushPromises();
    expect(wrapper.get('dialog [role="alert"]').text()).toBe('x'.repeat(1000));
    expect(editor.tabs[0]!.title).toBe('Query 1');
    expect(dialogOf(wrapper).open).toBe(true);
    expect(wrapper.emitted('status')).toBeUndefined();
  });

  it('disables the submit button for a blank name and notes what is stored', async () => {
    const wrapper = await openSave();
    await wrapper.get('dialog input[type="text"]').setValue('   ');
    expect(button(wrapper, 'Save query').attributes('disabled')).toBeDefined();
    expect(wrapper.get('dialog').text()).toContain('Stores this tab’s SQL locally. Saved text is unencrypted.');
  });
});

describe('library', () => {
  async function openLibrary(listing: object, answers: Answers = {}) {
    backEnd({ library_index: listing, ...answers });
    const wrapper = mountTools();
    await button(wrapper, 'Library').trigger('click');
    await flushPromises();
    return wrapper;
  }

  it.each([
    [false, 'Enable recent files in Preferences.'],
    [true, 'No recent files.'],
  ])('an empty library with remember %s', async (remember, recentNote) => {
    settings.remember = remember;
    const wrapper = await openLibrary(EMPTY);
    const text = wrapper.get('dialog fieldset').text();
    expect(text).toContain('Use Save to keep a query on this device.');
    expect(text).toContain('Save your tabs and file references together.');
    expect(text).toContain(recentNote);
    expect(wrapper.findAll('dialog button').some((b) => b.text() === 'Clear recent files')).toBe(false);
  });

  it('"Save workspace" only changes the open dialog’s view', async () => {
    const wrapper = await openLibrary(EMPTY, { save_workspace: null });
    const el = dialogOf(wrapper);
    const showModal = vi.spyOn(el, 'showModal');
    await button(wrapper, 'Save workspace').trigger('click');
    await flushPromises();
    expect(showModal).not.toHaveBeenCalled();
    expect(el.open).toBe(true);
    expect(wrapper.get('dialog').attributes('aria-label')).toBe('Save workspace');
    expect(wrapper.get('dialog').text()).toContain(
      'Stores tabs, SQL and file paths locally. Opening reloads the files without running SQL.',
    );
    expect(wrapper.emitted('modal')).toEqual([[true], [true]]);

    setTabs(
      [
        { title: 'A', sql: 'SELECT 1' },
        { title: 'B', sql: '' },
      ],
      1,
    );
    await wrapper.get('dialog input[type="text"]').setValue('Mine');
    await wrapper.get('dialog form').trigger('submit');
    await flushPromises();
    expect(call).toHaveBeenCalledWith('save_workspace', {
      name: 'Mine',
      editor: {
        tabs: [
          { title: 'A', sql: 'SELECT 1' },
          { title: 'B', sql: '' },
        ],
        active: 1,
      },
    });
    expect(wrapper.emitted('status')).toEqual([['Workspace saved']]);
  });

  it('opens a saved query into the editor', async () => {
    const wrapper = await openLibrary({ ...EMPTY, queries: ['Top'] }, { saved_query: 'SELECT 7' });
    await button(wrapper, 'Top').trigger('click');
    await flushPromises();
    expect(editor.tabs[0]).toEqual({ title: 'Top', sql: 'SELECT 7' });
    expect(wrapper.emitted('status')).toEqual([['Query opened']]);
  });

  it('shows a page failure as "Error: " and its message', async () => {
    setTabs(Array.from({ length: 32 }, (_, i) => ({ title: `T${i}`, sql: 'SELECT 1' })));
    const wrapper = await openLibrary({ ...EMPTY, queries: ['Top'] }, { saved_query: 'SELECT 7' });
    await button(wrapper, 'Top').trigger('click');
    await flushPromises();
    expect(wrapper.get('dialog [role="alert"]').text()).toBe(
      'Error: Close a tab first. A workspace holds up to 32 tabs.',
    );
    expect(dialogOf(wrapper).open).toBe(true);
  });

  it.each([
    ['Open .sql', 'read_sql', null],
    ['Save .sql', 'write_sql', false],
  ])('a cancelled "%s" leaves the dialog open with no message', async (label, command, answer) => {
    setTabs([{ title: 'Q', sql: 'SELECT 1' }]);
    const wrapper = await openLibrary(EMPTY, { [command]: answer });
    await button(wrapper, label).trigger('click');
    await flushPromises();
    expect(call).toHaveBeenCalledWith(command, command === 'write_sql' ? { sql: 'SELECT 1' } : {});
    expect(dialogOf(wrapper).open).toBe(true);
    expect(wrapper.find('dialog [role="alert"]').exists()).toBe(false);
    expect(wrapper.emitted('status')).toBeUndefined();
  });

  it('opens a .sql file into a tab', async () => {
    const wrapper = await openLibrary(EMPTY, { read_sql: { title: 'report.sql', sql: 'SELECT 3' } });
    await button(wrapper, 'Open .sql').trigger('click');
    await flushPromises();
    expect(editor.tabs[0]).toEqual({ title: 'report.sql', sql: 'SELECT 3' });
    expect(wrapper.emitted('status')).toEqual([['Query opened']]);
  });

  it('restores a workspace after the question and hands the answer on', async () => {
    const restored = {
      editor: {
        tabs: [
          { title: 'W1', sql: 'SELECT 1' },
          { title: 'W2', sql: '' },
        ],
        active: 1,
      },
      missing: ['gone'],
      sample: true,
    };
    const wrapper = await openLibrary({ ...EMPTY, workspaces: ['Weekly'] }, { restore_workspace: restored });
    await button(wrapper, 'Weekly').trigger('click');
    expect(wrapper.get('dialog fieldset').text()).toContain(
      'Open “Weekly”? This replaces all current tabs and tables. Unsaved changes will be lost.',
    );
    expect(call).not.toHaveBeenCalledWith('restore_workspace', expect.anything());
    await button(wrapper, 'Confirm').trigger('click');
    await flushPromises();
    expect(call).toHaveBeenCalledWith('restore_workspace', { name: 'Weekly' });
    expect(editor.tabs.map((t) => t.title)).toEqual(['W1', 'W2']);
    expect(editor.active).toBe(1);
    expect(wrapper.emitted('restored')).toEqual([[restored]]);
    expect(wrapper.emitted('status')).toBeUndefined();
    expect(dialogOf(wrapper).open).toBe(false);
  });

  it('a failed restore keeps the tabs', async () => {
    setTabs([{ title: 'Mine', sql: 'SELECT 1' }]);
    const wrapper = await openLibrary(
      { ...EMPTY, workspaces: ['Weekly'] },
      { restore_workspace: new Error('Workspace not found.') },
    );
    await button(wrapper, 'Weekly').trigger('click');
    await button(wrapper, 'Confirm').trigger('click');
    await flushPromises();
    expect(editor.tabs).toEqual([{ title: 'Mine', sql: 'SELECT 1' }]);
    expect(wrapper.get('dialog [role="alert"]').text()).toBe('Workspace not found.');
    expect(wrapper.emitted('restored')).toBeUndefined();
  });

  it.each([
    ['Delete query Top', 'Delete saved query “Top”?', { kind: 'query', name: 'Top' }],
    ['Delete workspace Weekly', 'Delete saved workspace “Weekly”?', { kind: 'workspace', name: 'Weekly' }],
    ['Clear recent files', 'Forget all recent files?', { kind: 'recent', name: '' }],
  ])('"%s" asks, removes and fetches the listing again', async (label, question, args) => {
    let listing: { queries: string[]; workspaces: string[]; recent: string[] } = {
      queries: ['Top'],
      workspaces: ['Weekly'],
      recent: ['a.csv'],
    };
    const wrapper = await openLibrary(listing, {
      library_index: () => listing,
      remove_saved: () => {
        listing = EMPTY;
        return null;
      },
    });
    await button(wrapper, label).trigger('click');
    expect(wrapper.get('dialog fieldset').text()).toContain(question);
    await button(wrapper, 'Confirm').trigger('click');
    await flushPromises();
    expect(call).toHaveBeenCalledWith('remove_saved', args);
    expect(call.mock.calls.filter(([c]) => c === 'library_index')).toHaveLength(2);
    expect(dialogOf(wrapper).open).toBe(true);
    expect(wrapper.get('dialog fieldset').text()).toContain('Use Save to keep a query on this device.');
  });

  it('a recent file closes the dialog and names its index', async () => {
    const wrapper = await openLibrary({ ...EMPTY, recent: ['a.csv', 'b.parquet'] });
    await button(wrapper, 'b.parquet').trigger('click');
    expect(dialogOf(wrapper).open).toBe(false);
    expect(wrapper.emitted('recent')).toEqual([[1]]);
    expect(wrapper.emitted('modal')).toEqual([[true], [false]]);
  });
});

describe('dialog', () => {
  it('Escape closes it, except while a step is in flight', async () => {
    let finish: (value: unknown) => void = () => {};
    backEnd({ library_index: () => new Promise((resolve) => (finish = resolve)) });
    const wrapper = mountTools();
    await button(wrapper, 'Library').trigger('click');
    await nextTick();
    const escape = async () => {
      const event = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true, bubbles: true });
      dialogOf(wrapper).dispatchEvent(event);
      await flushPromises();
      return event;
    };
    expect(wrapper.get('dialog [role="status"]').text()).toBe('Working…');
    expect((await escape()).defaultPrevented).toBe(true);
    expect(dialogOf(wrapper).open).toBe(true);
    expect(wrapper.get('dialog fieldset').attributes('disabled')).toBeDefined();
    expect(button(wrapper, 'Close dialog').attributes('disabled')).toBeDefined();

    finish(EMPTY);
    await flushPromises();
    await escape();
    expect(dialogOf(wrapper).open).toBe(false);
    expect(wrapper.emitted('modal')).toEqual([[true], [false]]);
  });

  it('a dialog closed by the web view itself still reports the closing once', async () => {
    const wrapper = mountTools();
    await button(wrapper, 'Preferences').trigger('click');
    await flushPromises();
    const cancel = new Event('cancel', { cancelable: true });
    dialogOf(wrapper).dispatchEvent(cancel);
    expect(cancel.defaultPrevented).toBe(true);
    expect(dialogOf(wrapper).open).toBe(false);
    await button(wrapper, 'Preferences').trigger('click');
    dialogOf(wrapper).close();
    dialogOf(wrapper).dispatchEvent(new Event('close'));
    await flushPromises();
    expect(wrapper.emitted('modal')).toEqual([[true], [false], [true], [false]]);
  });

  it('refuses to open while the view is busy', async () => {
    setTabs([{ title: 'Q', sql: 'SELECT 1' }]);
    const wrapper = mountTools('Exporting…');
    await button(wrapper, 'Library').trigger('click');
    expect(dialogOf(wrapper).open).toBe(false);
    expect(call).not.toHaveBeenCalled();
  });
});

describe('preferences', () => {
  async function openPreferences() {
    const wrapper = mountTools();
    await button(wrapper, 'Preferences').trigger('click');
    await flushPromises();
    return wrapper;
  }

  it('applies and saves the edited copy, then closes with a status', async () => {
    const wrapper = await openPreferences();
    expect(call).not.toHaveBeenCalled();
    await wrapper.get('dialog select').setValue('Dark');
    const numbers = wrapper.findAll('dialog input[type="number"]');
    await numbers[0]!.setValue('18');
    await numbers[1]!.setValue('2048');
    await wrapper.get('dialog input[type="checkbox"]').setValue(true);
    expect(settings.theme).toBe('System');
    await wrapper.get('dialog form').trigger('submit');
    await flushPromises();
    expect(settings).toMatchObject({ theme: 'Dark', font: 18, memory: 2048, remember: true });
    expect(JSON.parse(localStorage.getItem(PREFERENCES_KEY)!)).toEqual({ ...settings });
    expect(wrapper.emitted('status')).toEqual([['Preferences saved']]);
  });

  it('shows the label of the slider with its value', async () => {
    const wrapper = await openPreferences();
    await wrapper.get('dialog input[type="range"]').setValue('40');
    expect(wrapper.get('dialog form').text()).toContain('Editor height (40%)');
    expect(settings.height).toBe(26);
  });

  it('refuses values out of range and leaves the store alone', async () => {
    const wrapper = await openPreferences();
    await wrapper.findAll('dialog input[type="number"]')[2]!.setValue('17');
    await wrapper.get('dialog form').trigger('submit');
    await flushPromises();
    expect(wrapper.get('dialog [role="alert"]').text()).toBe('Error: Check your preference values.');
    expect(settings.threads).toBe(2);
    expect(dialogOf(wrapper).open).toBe(true);
  });

  it('keeps the applied values and the dialog when storage refuses the write', async () => {
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    const wrapper = await openPreferences();
    await wrapper.get('dialog select').setValue('Light');
    await wrapper.get('dialog form').trigger('submit');
    await flushPromises();
    expect(settings.theme).toBe('Light');
    expect(wrapper.get('dialog [role="alert"]').text()).toContain('The quota has been exceeded.');
    expect(dialogOf(wrapper).open).toBe(true);
    expect(wrapper.emitted('status')).toBeUndefined();
  });

  it('starts each opening from the live preferences', async () => {
    const wrapper = await openPreferences();
    await wrapper.findAll('dialog input[type="number"]')[0]!.setValue('19');
    await button(wrapper, 'Close dialog').trigger('click');
    await button(wrapper, 'Preferences').trigger('click');
    await flushPromises();
    expect((wrapper.findAll('dialog input[type="number"]')[0]!.element as HTMLInputElement).value).toBe('14');
  });
});
