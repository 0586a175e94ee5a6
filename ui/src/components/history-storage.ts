// The query history's keeping: read once from browser storage, then held in memory and written
// back after each change that the chosen mode keeps.

import { SQL_LIMIT } from '../sql';

export type HistoryMode = 'session' | 'local' | 'off';

export const HISTORY_KEY = 'korvelle.history.v1';
export const HISTORY_LIMIT = 30;
export const STORAGE_ERROR = 'Could not update browser storage.';

/** The part of the storage interface the history uses; each call may throw. */
export type HistoryStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export interface HistoryState {
  mode: HistoryMode;
  entries: string[];
}

/** The page's browser storage, or null when even reaching it is refused. */
export function browserStorage(): HistoryStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** Reads the stored history. Anything unreadable starts an empty history kept for this session. */
export function loadHistory(storage: HistoryStorage | null): HistoryState {
  let text: string | null;
  try {
    text = storage ? storage.getItem(HISTORY_KEY) : null;
  } catch {
    text = null;
  }
  if (text === 'off') return { mode: 'off', entries: [] };
  if (text) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      parsed = undefined;
    }
    if (Array.isArray(parsed)) {
      const entries = parsed
        .filter((item): item is string => typeof item === 'string' && item.length <= SQL_LIMIT)
        .slice(0, HISTORY_LIMIT);
      return { mode: 'local', entries };
    }
  }
  return { mode: 'session', entries: [] };
}

/** Writes what the mode keeps; answers the storage error to show, or empty text. */
export function storeHistory(storage: HistoryStorage | null, state: HistoryState): string {
  try {
    if (!storage) throw new Error('no storage');
    if (state.mode === 'off') storage.setItem(HISTORY_KEY, 'off');
    else if (state.mode === 'local') storage.setItem(HISTORY_KEY, JSON.stringify(state.entries));
    else storage.removeItem(HISTORY_KEY);
    return '';
  } catch {
    return STORAGE_ERROR;
  }
}

/** The entries after a query ran: its trimmed text first, without repeats, at most 30. */
export function withEntry(entries: readonly string[], text: string): string[] {
  const entry = text.trim();
  return [entry, ...entries.filter((item) => item !== entry)].slice(0, HISTORY_LIMIT);
}
