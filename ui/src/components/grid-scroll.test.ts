import { describe, expect, it } from 'vitest';
import gridStyles from '../styles/grid.css?raw';
import { correctedScroll, gridLayout, isNumericType, planScroll, ROW_HEIGHT } from './grid-scroll';

const view = (top: number, client = 400, scroll = 340_034) => ({ top, client, scroll });

describe('gridLayout', () => {
  // total, expected height, last offset, and whether the scroll range is compressed
  it.each([
    [0, 0, 0, false],
    [100, 3_400, 0, false],
    [101, 3_434, 1, false],
    [10_000, 340_000, 9_900, false],
    [352_941, 11_999_994, 352_841, false],
    [352_942, 12_000_000, 352_842, true],
    [1_000_000, 12_000_000, 999_900, true],
    [10_000_000, 12_000_000, 9_999_900, true],
  ])('total %i', (total, height, last, compressed) => {
    const held = Math.min(100, total);
    const first = gridLayout(total, 0, held);
    expect(first.height).toBe(height);
    expect(first.last).toBe(last);
    if (compressed) {
      expect(first.scale).toBeLessThan(34);
      expect(first.scale).toBeCloseTo((12_000_000 - 3_400) / (total - 100), 9);
    } else {
      expect(first.scale).toBe(34);
    }
    expect(first.before).toBe(0);
    expect(first.after).toBe(height - held * 34);

    // Spacers and rows fill the virtual height exactly at the start, middle and end.
    for (const offset of [0, Math.floor(last / 2), last]) {
      const at = gridLayout(total, offset, held);
      expect(at.before + held * 34 + at.after).toBe(height);
      if (!compressed) expect(at.before).toBe(offset * 34);
    }
    const end = gridLayout(total, last, held);
    expect(end.after).toBe(0);
    expect(end.before).toBe(Math.max(0, height - 3_400));
  });
});

describe('planScroll', () => {
  it.each([
    // [name, total, offset, view, expected move]
    ['stays inside the keep zone', 10_000, 0, view(48 * 34), null],
    ['fetches once the 49th row is first', 10_000, 0, view(1_666), { offset: 25, jump: false, rel: 1_666 }],
    ['ignores rows above the keep zone at the start', 10_000, 0, view(100), null],
    ['jumps to the start at the very top', 10_000, 25, view(0), { offset: 0, jump: true, rel: -850 }],
    [
      'jumps to the last window at the very bottom',
      10_000,
      0,
      view(339_634),
      { offset: 9_900, jump: true, rel: 339_634 },
    ],
    ['moves near for up to 100 rows below', 10_000, 0, view(100 * 34), { offset: 76, jump: false, rel: 3_400 }],
    ['jumps beyond 100 rows below', 10_000, 0, view(150 * 34), { offset: 126, jump: true, rel: 5_100 }],
    [
      'moves near for up to 50 rows above',
      10_000,
      1_000,
      view(34_000 - 50 * 34),
      { offset: 926, jump: false, rel: -1_700 },
    ],
    ['jumps beyond 50 rows above', 10_000, 1_000, view(34_000 - 51 * 34), { offset: 925, jump: true, rel: -1_734 }],
    ['never fetches a result that fits one window', 100, 0, view(0, 400, 3_434), null],
    [
      'moves a 101-row result by its one spare row',
      101,
      0,
      view(3_068, 400, 3_468),
      { offset: 1, jump: true, rel: 3_068 },
    ],
    [
      'jumps to the last window of a compressed result',
      1_000_000,
      0,
      view(11_999_634, 400, 12_000_034),
      { offset: 999_900, jump: true, rel: 11_999_634 },
    ],
    [
      'jumps to the start of a compressed result',
      1_000_000,
      999_900,
      view(0, 400, 12_000_034),
      { offset: 0, jump: true, rel: -11_996_600 },
    ],
  ])('%s', (_name, total, offset, at, expected) => {
    expect(planScroll(total, offset, Math.min(100, total), at)).toEqual(expected);
  });

  it('places a jump into a compressed range by the scale', () => {
    const total = 10_000_000;
    const { scale } = gridLayout(total, 0, 100);
    const move = planScroll(total, 0, 100, view(6_000_000, 400, 12_000_034));
    expect(move).toEqual({ offset: Math.round((6_000_000 - 816) / scale), jump: true, rel: 6_000_000 });
    // The new window then starts 24 rows (816 px) above the view, within one row of offset.
    const landed = gridLayout(total, move!.offset, 100);
    expect(Math.abs(6_000_000 - landed.before - 816)).toBeLessThanOrEqual(scale);
  });
});

describe('correctedScroll', () => {
  it('keeps the first visible row in place after a near move in a compressed range', () => {
    const total = 1_000_000;
    const move = planScroll(total, 0, 100, view(1_666, 400, 12_000_034))!;
    expect(move).toEqual({ offset: 25, jump: false, rel: 1_666 });
    const top = correctedScroll(total, move, 0, 100)!;
    const { before } = gridLayout(total, 25, 100);
    // Absolute row 49 was first on screen; in the new window it has index 24.
    expect(top - (before + 24 * 34)).toBe(1_666 - 49 * 34);
  });

  it('leaves the position alone without compression or after a jump', () => {
    const near = planScroll(10_000, 0, 100, view(1_666))!;
    expect(correctedScroll(10_000, near, 0, 100)).toBeNull();
    expect(correctedScroll(352_941, { offset: 25, jump: false, rel: 1_666 }, 0, 100)).toBeNull();
    expect(correctedScroll(1_000_000, { offset: 0, jump: true, rel: -850 }, 25, 100)).toBeNull();
  });
});

describe('isNumericType', () => {
  it.each([
    ['BIGINT', true],
    ['DECIMAL(10,2)', true],
    ['DOUBLE', true],
    ['FLOAT', true],
    ['REAL', true],
    ['INTERVAL', true],
    ['INTEGER[]', true],
    ['VARCHAR', false],
    ['DATE', false],
    ['bigint', false],
  ])('%s → %s', (type, numeric) => {
    expect(isNumericType(type)).toBe(numeric);
  });
});

describe('the row height', () => {
  // Each rule of the grid's style sheet by its selector, comments left out.
  const rules = new Map(
    [...gridStyles.replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/([^{}]+)\{([^}]*)\}/g)].map(([, selector, body]) => [
      selector!.trim().replace(/\s+/g, ' '),
      body!,
    ]),
  );

  it("is the style sheet's, for body rows, header cells and column buttons alike", () => {
    expect(rules.get('.grid')).toMatch(new RegExp(`--row-height:\\s*${ROW_HEIGHT}px;`));
    for (const selector of ['.grid tbody tr', '.grid thead th', '.grid thead button']) {
      expect(rules.get(selector), selector).toMatch(/(^|[;\s])height:\s*var\(--row-height\);/);
    }
  });
});
