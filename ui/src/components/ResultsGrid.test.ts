import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Cell, Preview, Sort } from '../host/types';
import { loseFocus } from '../test-support/focus';
import ResultsGrid from './ResultsGrid.vue';

const page = vi.hoisted(() => vi.fn<(offset: number, sort?: Sort | null) => Promise<Cell[][]>>());
vi.mock('../host', () => ({ host: { page } }));

const columns = [
  { name: 'id', type: 'BIGINT' },
  { name: 'name', type: 'VARCHAR' },
  { name: 'span', type: 'INTERVAL' },
];

/** Rows of a result whose cells name their absolute row index. */
function windowAt(offset: number, total: number): Cell[][] {
  const count = Math.max(0, Math.min(100, total - offset));
  return Array.from({ length: count }, (_, i) => [String(offset + i), `n${offset + i}`, null]);
}

function preview(total: number): Preview {
  return { columns, rows: windowAt(0, total), total };
}

let frames: FrameRequestCallback[] = [];

beforeEach(() => {
  page.mockReset();
  page.mockImplementation(async (offset) => windowAt(offset, 1_000_000));
  frames = [];
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
    frames.push(callback);
    return frames.length;
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

function mountGrid(total: number, disabled = false, result = preview(total)) {
  const grid = mount(ResultsGrid, { props: { result, disabled }, attachTo: document.body });
  const el = grid.find('.grid').element as HTMLElement;
  // No layout here: give the container the measurements of a 400 px high view.
  const height = Math.min(12_000_000, total * 34) + 34;
  Object.defineProperty(el, 'clientHeight', { configurable: true, value: 400 });
  Object.defineProperty(el, 'scrollHeight', { configurable: true, value: height });
  return { grid, el };
}

async function scrollTo(el: HTMLElement, top: number) {
  el.scrollTop = top;
  el.dispatchEvent(new Event('scroll'));
  await flushPromises();
}

async function runFrames() {
  const pending = frames.splice(0);
  for (const callback of pending) callback(0);
  await flushPromises();
}

const rowNumbers = (grid: ReturnType<typeof mountGrid>['grid']) =>
  grid.findAll('tbody tr').map((row) => row.find('th').text());
const spacers = (el: HTMLElement) => {
  const style = (el.querySelector('tbody') as HTMLElement).style;
  return [style.getPropertyValue('--before'), style.getPropertyValue('--after')];
};

describe('rendering', () => {
  it('shows the header, numbered rows, nulls and numeric columns', () => {
    const result: Preview = {
      columns,
      rows: [
        ['1', 'NULL', null],
        ['2', null, '1 day'],
      ],
      total: 2,
    };
    const { grid, el } = mountGrid(2, false, result);
    expect(grid.find('table').attributes('aria-label')).toBe('Query result');
    const heads = grid.findAll('thead th');
    expect(heads.map((head) => head.text())).toEqual(['#', 'id', 'name', 'span']);
    expect(heads.slice(1).map((head) => head.classes('num'))).toEqual([true, false, true]);
    expect(heads.slice(1).map((head) => head.attributes('aria-sort'))).toEqual(['none', 'none', 'none']);
    expect(grid.find('thead button').attributes('title')).toBe('id · BIGINT');

    expect(rowNumbers(grid)).toEqual(['1', '2']);
    const cells = grid.findAll('tbody tr')[0]!.findAll('td');
    expect(cells.map((cell) => [cell.text(), cell.attributes('title'), cell.classes()])).toEqual([
      ['1', '1', ['num']],
      // A text that reads NULL shows plainly; only a real null gets the null style.
      ['NULL', 'NULL', []],
      ['NULL', 'NULL', ['num', 'null']],
    ]);
    expect(spacers(el)).toEqual(['0px', '0px']);
    expect(grid.text()).not.toContain('No matching rows');
  });

  it('shows only the header and a note for an empty result, and never fetches', async () => {
    const { grid, el } = mountGrid(0);
    expect(grid.findAll('tbody tr')).toHaveLength(0);
    expect(grid.find('p').text()).toBe('No matching rows');
    await scrollTo(el, 0);
    expect(page).not.toHaveBeenCalled();
  });
});

describe('sorting', () => {
  it('cycles ascending, descending, ascending, and starts another column ascending', async () => {
    const { grid, el } = mountGrid(10_000);
    const header = (index: number) => grid.findAll('thead th')[index + 1]!;
    const click = async (index: number) => {
      el.scrollTop = 500;
      await header(index).find('button').trigger('click');
      await flushPromises();
    };

    await click(0);
    expect(page).toHaveBeenLastCalledWith(0, { column: 0, desc: false });
    expect(header(0).attributes('aria-sort')).toBe('ascending');
    expect(el.scrollTop).toBe(0);
    await click(0);
    expect(page).toHaveBeenLastCalledWith(0, { column: 0, desc: true });
    expect(header(0).attributes('aria-sort')).toBe('descending');
    await click(0);
    expect(page).toHaveBeenLastCalledWith(0, { column: 0, desc: false });
    await click(1);
    expect(page).toHaveBeenLastCalledWith(0, { column: 1, desc: false });
    expect([header(0), header(1)].map((head) => head.attributes('aria-sort'))).toEqual(['none', 'ascending']);
  });

  it('sorts a result that fits one window', async () => {
    const { grid } = mountGrid(3);
    page.mockResolvedValueOnce([
      ['3', 'c', null],
      ['2', 'b', null],
      ['1', 'a', null],
    ]);
    await grid.find('thead button').trigger('click');
    await flushPromises();
    expect(page).toHaveBeenCalledWith(0, { column: 0, desc: false });
    expect(grid.findAll('tbody td:first-of-type').map((cell) => cell.text())).toEqual(['3', '2', '1']);
  });

  it('disables the buttons while the view is busy or a fetch is in flight', async () => {
    const busy = mountGrid(10_000, true);
    expect(busy.grid.find('thead button').attributes('disabled')).toBeDefined();

    const { grid } = mountGrid(10_000);
    let finish!: (rows: Cell[][]) => void;
    page.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    await grid.find('thead button').trigger('click');
    expect(grid.find('.grid').attributes('aria-busy')).toBe('true');
    expect(grid.find('thead button').attributes('disabled')).toBeDefined();
    await grid.findAll('thead button')[1]!.trigger('click');
    expect(page).toHaveBeenCalledTimes(1);
    finish(windowAt(0, 10_000));
    await flushPromises();
    expect(grid.find('.grid').attributes('aria-busy')).toBeUndefined();
    expect(grid.find('thead button').attributes('disabled')).toBeUndefined();
  });

  // The web view takes the focus from the disabled button: it is left on the document's body.
  it.each([
    ['succeeds', () => Promise.resolve(windowAt(0, 10_000))],
    ['fails', () => Promise.reject('Sorting failed.')],
  ])('gives the focus back to the header pressed when the sort %s', async (_, answer) => {
    const { grid } = mountGrid(10_000);
    const pressed = grid.findAll('thead button')[1]!.element as HTMLButtonElement;
    let finish!: () => void;
    page.mockImplementationOnce(() => new Promise((resolve) => (finish = () => resolve(answer()))));
    pressed.focus();
    await grid.findAll('thead button')[1]!.trigger('click');
    loseFocus();
    expect(document.activeElement).toBe(document.body);
    finish();
    await flushPromises();
    expect(document.activeElement).toBe(pressed);
  });
});

describe('a failed fetch', () => {
  it.each([
    ['a back-end text', 'Run a query first.', 'Run a query first.'],
    ['a page error', new Error('bridge gone'), 'bridge gone'],
  ])('emits %s once and keeps the rows, offset and sort', async (_name, failure, text) => {
    const { grid, el } = mountGrid(10_000);
    await grid.find('thead button').trigger('click');
    await flushPromises();

    page.mockRejectedValueOnce(failure);
    el.scrollTop = 500;
    await grid.findAll('thead button')[1]!.trigger('click');
    await flushPromises();
    expect(grid.emitted('error')).toEqual([[text]]);
    expect(grid.findAll('thead th')[1]!.attributes('aria-sort')).toBe('ascending');
    expect(el.scrollTop).toBe(500);

    page.mockRejectedValueOnce(failure);
    await scrollTo(el, 1_666);
    expect(grid.emitted('error')).toHaveLength(2);
    expect(rowNumbers(grid)[0]).toBe('1');
    expect(spacers(el)[0]).toBe('0px');
    // Nothing is retried until the user scrolls again.
    await runFrames();
    expect(page).toHaveBeenCalledTimes(3);
  });
});

describe('scrolling', () => {
  it('fetches a window around the view once the keep zone is left', async () => {
    const { grid, el } = mountGrid(10_000);
    await scrollTo(el, 48 * 34);
    expect(page).not.toHaveBeenCalled();

    await scrollTo(el, 1_666);
    expect(page).toHaveBeenCalledWith(25, undefined);
    expect(spacers(el)).toEqual(['850px', `${340_000 - 850 - 3_400}px`]);
    const numbers = rowNumbers(grid);
    expect(numbers).toHaveLength(100);
    expect([numbers[0], numbers[24], numbers[99]]).toEqual(['26', '50', '125']);
    // Without compression the rows already keep their places.
    expect(el.scrollTop).toBe(1_666);
  });

  it('pages under the current sort', async () => {
    const { grid, el } = mountGrid(10_000);
    await grid.findAll('thead button')[2]!.trigger('click');
    await flushPromises();
    await grid.findAll('thead button')[2]!.trigger('click');
    await flushPromises();
    await scrollTo(el, 1_666);
    expect(page).toHaveBeenLastCalledWith(25, { column: 2, desc: true });
  });

  it('jumps to the ends of a compressed result', async () => {
    const total = 1_000_000;
    const { grid, el } = mountGrid(total);
    await scrollTo(el, 12_000_034 - 400);
    expect(page).toHaveBeenLastCalledWith(total - 100, undefined);
    expect(spacers(el)).toEqual([`${12_000_000 - 3_400}px`, '0px']);
    expect(rowNumbers(grid).at(-1)).toBe('1000000');

    await scrollTo(el, 0);
    expect(page).toHaveBeenLastCalledWith(0, undefined);
    expect(spacers(el)[0]).toBe('0px');
  });

  it('keeps the first visible row in place after a near move in a compressed result', async () => {
    const { el } = mountGrid(1_000_000);
    await scrollTo(el, 1_666);
    expect(page).toHaveBeenCalledWith(25, undefined);
    const before = Number.parseInt(spacers(el)[0]!, 10);
    // Absolute row 49 was first below the header; it is row 24 of the new window.
    expect(el.scrollTop).toBe(before + 24 * 34);
  });

  // Steady scrolling moves on while a fetch is in flight: the correction keeps that movement, so
  // the view leaves the edge of the keep zone and the rows on screen follow the scroll bar; a move
  // of a window or more during the fetch is a drag, left to the next frame's check.
  it.each([
    { during: 34, kept: true },
    { during: -200, kept: true },
    { during: 3_399, kept: true },
    { during: 3_400, kept: false },
  ])('carries $during px scrolled during the fetch into the correction (kept: $kept)', async ({ during, kept }) => {
    const { el } = mountGrid(1_000_000);
    let finish!: (rows: Cell[][]) => void;
    page.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    await scrollTo(el, 1_666);
    await scrollTo(el, 1_666 + during);
    expect(page).toHaveBeenCalledTimes(1);
    finish(windowAt(25, 1_000_000));
    await flushPromises();
    const before = Number.parseInt(spacers(el)[0]!, 10);
    expect(el.scrollTop).toBe(kept ? before + 24 * 34 + during : 1_666 + during);
  });

  it('catches up on the next frame with scrolling done during a fetch', async () => {
    const { el } = mountGrid(10_000);
    let finish!: (rows: Cell[][]) => void;
    page.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    await scrollTo(el, 1_666);
    await scrollTo(el, 200 * 34);
    finish(windowAt(25, 10_000));
    await flushPromises();
    expect(page).toHaveBeenCalledTimes(1);
    await runFrames();
    expect(page).toHaveBeenCalledTimes(2);
    expect(page).toHaveBeenLastCalledWith(176, undefined);
    // Settled inside the keep zone: the next frame's check fetches nothing.
    await runFrames();
    expect(page).toHaveBeenCalledTimes(2);
  });

  it('never fetches while busy, for a result of one window, or while a fetch is in flight', async () => {
    const busy = mountGrid(10_000, true);
    await scrollTo(busy.el, 5_000);
    const small = mountGrid(100);
    await scrollTo(small.el, 3_000);
    expect(page).not.toHaveBeenCalled();

    // After the view becomes idle the next scroll event fetches as usual.
    await busy.grid.setProps({ disabled: false });
    await scrollTo(busy.el, 5_000);
    expect(page).toHaveBeenCalledTimes(1);
  });

  it('stops after it is removed', async () => {
    const { grid, el } = mountGrid(1_000_000);
    let finish!: (rows: Cell[][]) => void;
    page.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    await scrollTo(el, 1_666);
    grid.unmount();
    finish(windowAt(25, 1_000_000));
    await flushPromises();
    expect(frames).toHaveLength(0);
    expect(el.scrollTop).toBe(1_666);
  });
});
