import { enableAutoUnmount, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defineComponent, h } from 'vue';
import { PREFERENCES_KEY, settings } from '../../stores';
import PanelDivider from '../PanelDivider.vue';

enableAutoUnmount(afterEach);

// The divider measures the element just above it, as in the view.
const Frame = defineComponent({
  emits: ['error'],
  setup(_, { emit }) {
    return () =>
      h('div', [h('div', { class: 'editor' }), h(PanelDivider, { onError: (text: string) => emit('error', text) })]);
  },
});

function mountDivider() {
  const wrapper = mount(Frame, { attachTo: document.body });
  const bar = wrapper.get('.divider');
  const editorTop = 100;
  vi.spyOn(wrapper.get('.editor').element, 'getBoundingClientRect').mockReturnValue({ top: editorTop } as DOMRect);
  // Pointer capture is simulated: held from pointer down until the capture is lost.
  let captured: number | null = null;
  const el = bar.element as HTMLElement;
  el.setPointerCapture = (id: number) => {
    captured = id;
  };
  el.hasPointerCapture = (id: number) => captured === id;
  const release = async () => {
    captured = null;
    await bar.trigger('lostpointercapture');
  };
  return { wrapper, bar, release };
}

function stored(): number | undefined {
  const text = localStorage.getItem(PREFERENCES_KEY);
  return text ? JSON.parse(text).height : undefined;
}

describe('PanelDivider', () => {
  beforeEach(() => {
    localStorage.clear();
    settings.height = 26;
    Object.defineProperty(window, 'innerHeight', { value: 800, configurable: true });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    document.body.innerHTML = '';
  });

  it('describes itself as a separator with the height range', () => {
    const { bar } = mountDivider();
    expect(bar.attributes()).toMatchObject({
      role: 'separator',
      tabindex: '0',
      'aria-label': 'Resize SQL editor',
      'aria-orientation': 'horizontal',
      'aria-valuemin': '16',
      'aria-valuemax': '45',
      'aria-valuenow': '26',
    });
  });

  it.each([
    // [pointer y, height]: (y − editor top) × 100 / window height, rounded and held in 16..45
    [300, 25],
    [305, 26],
    [40, 16],
    [100, 16],
    [780, 45],
  ])('a drag to y=%i sets the height to %i, saved when the capture ends', async (y, height) => {
    const { bar, release } = mountDivider();
    await bar.trigger('pointerdown', { pointerId: 7, clientY: 250 });
    await bar.trigger('pointermove', { pointerId: 7, clientY: y });
    expect(settings.height).toBe(height);
    expect(stored()).toBeUndefined();
    await release();
    expect(stored()).toBe(height);
  });

  it('ignores pointer moves without the capture', async () => {
    const { bar } = mountDivider();
    await bar.trigger('pointermove', { pointerId: 3, clientY: 500 });
    expect(settings.height).toBe(26);
  });

  it.each([
    ['ArrowDown', 26, 27],
    ['ArrowUp', 26, 25],
    ['ArrowDown', 45, 45],
    ['ArrowUp', 16, 16],
  ])('%s from %i gives %i and saves', async (key, from, to) => {
    settings.height = from;
    const { bar } = mountDivider();
    await bar.trigger('keydown', { key });
    expect(settings.height).toBe(to);
    expect(stored()).toBe(to);
    expect(bar.attributes('aria-valuenow')).toBe(String(to));
  });

  it('reports a refused save and keeps the new height', async () => {
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    const { wrapper, bar } = mountDivider();
    await bar.trigger('keydown', { key: 'ArrowDown' });
    expect(settings.height).toBe(27);
    expect(wrapper.emitted('error')).toEqual([['Could not save the panel height.']]);
  });
});
