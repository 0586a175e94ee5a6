// Scroll arithmetic of the results grid. The grid holds one window of at most 100 rows and
// stands in for the rows above and below it with two spacers, so the scroll bar spans the whole
// result. Past a height cap the scroll range is compressed: each window still shows its rows at
// full height and the spacers stretch or shrink around it.

/** The height of every body row, in px: `--row-height` of the grid's style sheet. */
export const ROW_HEIGHT = 34;
export const WINDOW_ROWS = 100;
export const HEIGHT_CAP = 12_000_000;
/** While the first visible body row lies within these rows of the held window, nothing is fetched. */
export const KEEP_FIRST = 8;
export const KEEP_LAST = 48;
/** A new window starts this many rows above the first visible body row. */
export const LEAD_ROWS = 24;
/** Beyond these distances from the window start the new window is placed from the scroll position alone. */
export const FAR_ABOVE = 50;
export const FAR_BELOW = 100;

const FULL_WINDOW = WINDOW_ROWS * ROW_HEIGHT;
const LEAD = LEAD_ROWS * ROW_HEIGHT;

export interface GridLayout {
  /** Height of the held rows and both spacers together, in px. */
  height: number;
  /** Greatest window offset, in rows. */
  last: number;
  /** Pixels of scroll range per row of offset (ROW_HEIGHT until the cap compresses the range). */
  scale: number;
  /** Top spacer, in px. */
  before: number;
  /** Bottom spacer, in px. */
  after: number;
}

export function gridLayout(total: number, offset: number, held: number): GridLayout {
  const height = Math.min(HEIGHT_CAP, total * ROW_HEIGHT);
  const last = Math.max(0, total - WINDOW_ROWS);
  const scale = last > 0 ? (height - FULL_WINDOW) / last : ROW_HEIGHT;
  const before = Math.round(offset * scale);
  const after = Math.max(0, height - before - held * ROW_HEIGHT);
  return { height, last, scale, before, after };
}

/** The scroll state the decision reads: the container's scrollTop, clientHeight and scrollHeight. */
export interface ScrollView {
  top: number;
  client: number;
  scroll: number;
}

/** A fetch the grid should make: the new window's offset, whether the move is a jump, and the
 *  first visible row's distance below the top spacer (kept on screen after a near move). */
export interface ScrollMove {
  offset: number;
  jump: boolean;
  rel: number;
}

/** Decides, for one scroll event, whether a new window is needed and where it starts. */
export function planScroll(total: number, offset: number, held: number, view: ScrollView): ScrollMove | null {
  if (total <= WINDOW_ROWS) return null;
  const { before, last, scale } = gridLayout(total, offset, held);
  const rel = view.top - before;
  const r = Math.floor(rel / ROW_HEIGHT);
  if (r >= KEEP_FIRST && r <= KEEP_LAST) return null;
  const jump = r < -FAR_ABOVE || r > FAR_BELOW || view.top <= 0 || view.top + view.client >= view.scroll - 1;
  const target = jump ? Math.round((view.top - LEAD) / scale) : offset + r - LEAD_ROWS;
  const next = Math.min(Math.max(target, 0), last);
  if (next === offset) return null;
  return { offset: next, jump, rel };
}

/** After a near move has been rendered, the scroll position that keeps the first visible row in
 *  place, or null when the rows already keep their places (no compression) or the move jumped. */
export function correctedScroll(total: number, move: ScrollMove, previousOffset: number, held: number): number | null {
  if (move.jump) return null;
  const { before, scale } = gridLayout(total, move.offset, held);
  if (scale === ROW_HEIGHT) return null;
  return before + move.rel - (move.offset - previousOffset) * ROW_HEIGHT;
}

/** Column types that are shown right-aligned. */
const NUMERIC = ['INT', 'DECIMAL', 'DOUBLE', 'FLOAT', 'REAL'];

export function isNumericType(type: string): boolean {
  return NUMERIC.some((word) => type.includes(word));
}
