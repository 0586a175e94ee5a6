import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from '../../host/client';
import AboutDialog from '../AboutDialog.vue';

vi.mock('../../host/client', () => ({ invoke: vi.fn() }));

enableAutoUnmount(afterEach);

const call = vi.mocked(invoke);
const BRAND = 'Korvelle Preview';

function backEnd(answers: Record<string, () => unknown>) {
  call.mockImplementation(async (command: string) => {
    const answer = answers[command];
    if (!answer) throw `Command ${command} not found`;
    return answer();
  });
}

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
