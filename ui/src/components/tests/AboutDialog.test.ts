import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { invoke } from '../../host/client';
import { type Answers, scriptInvoke } from '../../test-support/back-end';
import AboutDialog from '../AboutDialog.vue';

vi.mock('../../host/client', () => ({ invoke: vi.fn(), keep: vi.fn(), kept: () => null }));

enableAutoUnmount(afterEach);

const call = vi.mocked(invoke);
const BRAND = 'Korvelle Preview';

const backEnd = (answers: Answers) => scriptInvoke(call, answers);

async function mountAbout(busy = '') {
  const wrapper = mount(AboutDialog, { props: { busy, brand: BRAND }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

type Wrapper = Awaited<ReturnType<typeof mountAbout>>;

const dialogOf = (wrapper: Wrapper) => wrapper.get('dialog').element as HTMLDialogElement;
const text = (wrapper: Wrapper, selector: string) => wrapper.get(selector).element.textContent;

function button(wrapper: Wrapper, label: string) {
  const found = wrapper.findAll('button').find((b) => b.text() === label || b.attributes('aria-label') === label);
  if (!found) throw new Error(`no button ${label}`);
  return found;
}

const product = (notices: boolean) => () => ({ version: '1.4.2', notices, updates: false });

beforeEach(() => {
  call.mockReset();
  localStorage.clear();
});

afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('AboutDialog', () => {
  it('reads the product at mount and shows its version and the About block', async () => {
    const getItem = vi.spyOn(localStorage, 'getItem');
    backEnd({ product_status: product(true), open_notices: () => null });
    const wrapper = await mountAbout();
    expect(call.mock.calls).toEqual([['product_status', {}]]);
    const header = button(wrapper, `About ${BRAND}`);
    expect(header.text()).toBe(`About ${BRAND}`);
    expect(text(wrapper, 'dialog .section small')).toBe('v1.4.2');
    expect(text(wrapper, '.product-about summary')).toBe(`About ${BRAND}`);
    expect(wrapper.get('.product-about').text()).toContain('Version 1.4.2 · Pellmark Technology');
    expect(wrapper.get('.product-about').text()).toContain(
      'Built with DuckDB. Your SQL and data files stay on this device.',
    );
    expect((wrapper.get('.product-about').element as HTMLDetailsElement).open).toBe(false);
    expect(wrapper.findAll('.product-about button').map((b) => b.attributes('type'))).toEqual(['button', 'button']);
    // Updates are never offered: no update section and no stored choice read.
    expect(wrapper.text()).not.toContain('Software updates');
    expect(getItem).not.toHaveBeenCalled();

    await button(wrapper, 'Third-party notices').trigger('click');
    await flushPromises();
    expect(call).toHaveBeenLastCalledWith('open_notices', {});
  });

  it('has no notices button without the notices file', async () => {
    backEnd({ product_status: product(false) });
    const wrapper = await mountAbout();
    expect(wrapper.findAll('button').some((b) => b.text() === 'Third-party notices')).toBe(false);
  });

  it('without a product shows "v" alone and no version in the line', async () => {
    backEnd({ product_status: () => Promise.reject('Product status unavailable.') });
    const wrapper = await mountAbout();
    expect(text(wrapper, 'dialog .section small')).toBe('v');
    expect(text(wrapper, '.product-about p')).toBe('Version  · Pellmark Technology');
    expect(text(wrapper, 'dialog [role="alert"]')).toBe('Product status unavailable.');
  });

  it('opening refreshes the product and clears the last error; closing says so', async () => {
    let fail = true;
    backEnd({
      product_status: () => (fail ? Promise.reject('first failure') : product(true)()),
    });
    const wrapper = await mountAbout();
    expect(wrapper.find('dialog [role="alert"]').exists()).toBe(true);
    fail = false;
    await button(wrapper, `About ${BRAND}`).trigger('click');
    await flushPromises();
    expect(dialogOf(wrapper).open).toBe(true);
    expect(call.mock.calls.filter(([c]) => c === 'product_status')).toHaveLength(2);
    expect(wrapper.find('dialog [role="alert"]').exists()).toBe(false);
    expect(text(wrapper, 'dialog .section small')).toBe('v1.4.2');
    await button(wrapper, 'Close dialog').trigger('click');
    expect(dialogOf(wrapper).open).toBe(false);
    expect(wrapper.emitted('modal')).toEqual([[true], [false]]);
  });

  it('cuts a failure to 260 units', async () => {
    backEnd({ product_status: product(true), open_product_page: () => Promise.reject('y'.repeat(300)) });
    const wrapper = await mountAbout();
    await button(wrapper, 'Visit the product page').trigger('click');
    await flushPromises();
    expect(text(wrapper, 'dialog [role="alert"]')).toBe('y'.repeat(260));
    expect(wrapper.find('dialog [role="status"]').exists()).toBe(false);
  });

  it('while a step runs: "Working…", locked fieldset, Escape ignored', async () => {
    let finish: (value: unknown) => void = () => {};
    backEnd({ product_status: () => new Promise((resolve) => (finish = resolve)) });
    const wrapper = await mountAbout();
    // The mount step still runs: the opening skips its own refresh.
    await button(wrapper, `About ${BRAND}`).trigger('click');
    expect(call).toHaveBeenCalledTimes(1);
    expect(text(wrapper, 'dialog [role="status"]')).toBe('Working…');
    expect(wrapper.get('dialog fieldset').attributes('disabled')).toBeDefined();
    const escape = () => {
      const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
      dialogOf(wrapper).dispatchEvent(event);
      return event;
    };
    expect(escape().defaultPrevented).toBe(true);
    expect(dialogOf(wrapper).open).toBe(true);

    finish(product(true)());
    await flushPromises();
    expect(wrapper.find('dialog [role="status"]').exists()).toBe(false);
    escape();
    expect(dialogOf(wrapper).open).toBe(false);
    expect(wrapper.emitted('modal')).toEqual([[true], [false]]);
  });

  it('the header button is disabled while the view is busy', async () => {
    backEnd({ product_status: product(true) });
    const wrapper = await mountAbout('Opening files…');
    expect(button(wrapper, `About ${BRAND}`).attributes('disabled')).toBeDefined();
  });
});

describe('AboutDialog with a back end that offers updates', () => {
  const offering = () => ({ version: '1.4.2', notices: true, updates: true });

  function updatesBackEnd(check: (install: unknown) => unknown) {
    backEnd({ product_status: offering });
    const plain = call.getMockImplementation()!;
    call.mockImplementation(async (command: string, args?: object) =>
      command === 'check_update' ? check((args as { install: unknown }).install) : plain(command, args),
    );
  }

  // The test storage cannot take back a replaced method, so the spy is left behind passing through.
  function refuse(method: 'getItem' | 'setItem') {
    const spy = vi.spyOn(localStorage, method).mockImplementation(() => {
      throw new Error('The quota has been exceeded.');
    });
    onTestFinished(() => void spy.mockReset());
  }

  const checks = () => call.mock.calls.filter(([c]) => c === 'check_update').map(([, args]) => args);
  const checkbox = (wrapper: Wrapper) => wrapper.get('input[type="checkbox"]').element as HTMLInputElement;
  const statusLine = (wrapper: Wrapper) => wrapper.find('dialog [role="status"]');

  it.each([
    ['true', true],
    ['false', false],
    ['yes', false],
    ['True', false],
    [null, false],
  ])('stored choice %j: checked %s, and a start-up check only when checked', async (stored, on) => {
    if (stored !== null) localStorage.setItem('korvelle.check-updates.v1', stored);
    updatesBackEnd(() => null);
    const wrapper = await mountAbout();
    expect(wrapper.get('dialog h3').text()).toBe('Software updates');
    expect(wrapper.get('dialog label').text()).toBe('Check online at startup');
    expect(checkbox(wrapper).checked).toBe(on);
    expect(checks()).toEqual(on ? [{ install: null }] : []);
    expect(button(wrapper, 'Check for updates').exists()).toBe(true);
  });

  it('storage that cannot be read counts as unchecked', async () => {
    localStorage.setItem('korvelle.check-updates.v1', 'true');
    refuse('getItem');
    updatesBackEnd(() => null);
    const wrapper = await mountAbout();
    expect(checkbox(wrapper).checked).toBe(false);
    expect(checks()).toEqual([]);
    expect(wrapper.find('dialog [role="alert"]').exists()).toBe(false);
  });

  it.each([null, ''])(
    'a start-up check answering %j finds nothing; the next opening clears its status',
    async (answer) => {
      localStorage.setItem('korvelle.check-updates.v1', 'true');
      updatesBackEnd(() => answer);
      const wrapper = await mountAbout();
      expect(button(wrapper, `About ${BRAND}`).text()).toBe(`About ${BRAND}`);
      expect(statusLine(wrapper).text()).toBe('You have the latest version.');
      await button(wrapper, `About ${BRAND}`).trigger('click');
      await flushPromises();
      expect(statusLine(wrapper).exists()).toBe(false);
      expect(button(wrapper, 'Check for updates').exists()).toBe(true);
    },
  );

  it('an update found at start-up is offered, then installed', async () => {
    localStorage.setItem('korvelle.check-updates.v1', 'true');
    updatesBackEnd(() => '1.5.0');
    const wrapper = await mountAbout();
    const header = wrapper.get('button.about');
    expect(header.text()).toBe('Update available');
    expect(header.attributes('aria-label')).toBe(`About ${BRAND}`);
    await header.trigger('click');
    await flushPromises();
    expect(wrapper.text()).toContain(
      'Version 1.5.0 is available. Save your work before installing. The app may close.',
    );
    expect(wrapper.findAll('button').some((b) => b.text() === 'Check for updates')).toBe(false);

    call.mockClear();
    updatesBackEnd(() => null);
    await button(wrapper, 'Install 1.5.0').trigger('click');
    await flushPromises();
    expect(checks()).toEqual([{ install: '1.5.0' }]);
    expect(statusLine(wrapper).text()).toBe('Update installed. Reopen the app to finish.');
    expect(header.text()).toBe(`About ${BRAND}`);
    expect(wrapper.text()).not.toContain('is available');
    expect(button(wrapper, 'Check for updates').exists()).toBe(true);
  });

  it('a failed install keeps the offer and shows the failure', async () => {
    updatesBackEnd((install) => (install === null ? '2.0.0' : Promise.reject('Download failed.')));
    const wrapper = await mountAbout();
    await button(wrapper, 'Check for updates').trigger('click');
    await flushPromises();
    expect(wrapper.get('button.about').text()).toBe('Update available');
    await button(wrapper, 'Install 2.0.0').trigger('click');
    await flushPromises();
    expect(text(wrapper, 'dialog [role="alert"]')).toBe('Download failed.');
    expect(statusLine(wrapper).exists()).toBe(false);
    expect(button(wrapper, 'Install 2.0.0').exists()).toBe(true);
    expect(wrapper.get('button.about').text()).toBe('Update available');
  });

  it("a check that fails shows the back end's text and offers no version", async () => {
    updatesBackEnd(() => Promise.reject('Updates are not configured.'));
    const wrapper = await mountAbout();
    await button(wrapper, 'Check for updates').trigger('click');
    await flushPromises();
    expect(checks()).toEqual([{ install: null }]);
    expect(text(wrapper, 'dialog [role="alert"]')).toBe('Updates are not configured.');
    expect(statusLine(wrapper).exists()).toBe(false);
    expect(wrapper.get('button.about').text()).toBe(`About ${BRAND}`);
  });

  it('the check box writes the choice on each change; a refusal unchecks it', async () => {
    updatesBackEnd(() => null);
    const wrapper = await mountAbout();
    const box = wrapper.get('input[type="checkbox"]');
    await box.setValue(true);
    expect(localStorage.getItem('korvelle.check-updates.v1')).toBe('true');
    await box.setValue(false);
    expect(localStorage.getItem('korvelle.check-updates.v1')).toBe('false');
    expect(checks()).toEqual([]);

    refuse('setItem');
    await box.setValue(true);
    expect(checkbox(wrapper).checked).toBe(false);
    expect(text(wrapper, 'dialog [role="alert"]')).toBe('Could not save update preferences.');
  });
});
