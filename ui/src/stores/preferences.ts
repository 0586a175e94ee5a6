import { reactive } from 'vue';

export type Theme = 'System' | 'Light' | 'Dark';

export interface Preferences {
  theme: Theme;
  font: number;
  height: number;
  memory: number;
  threads: number;
  remember: boolean;
}

export const PREFERENCES_KEY = 'korvelle.preferences.v1';
export const PREFERENCES_MESSAGE = 'Check your preference values.';
export const THEMES: readonly Theme[] = ['System', 'Light', 'Dark'];

/** Inclusive bounds of the integer preferences. */
export const BOUNDS = {
  font: [12, 20],
  height: [16, 45],
  memory: [128, 8192],
  threads: [1, 16],
} as const;

export function defaultPreferences(): Preferences {
  return { theme: 'System', font: 14, height: 26, memory: 512, threads: 2, remember: false };
}

function inBounds(value: unknown, [low, high]: readonly [number, number]): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= low && value <= high;
}

/** The six preferences of `value` when every one is valid, else null. Other fields are ignored. */
export function checkPreferences(value: unknown): Preferences | null {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const { theme, font, height, memory, threads, remember } = value as Record<string, unknown>;
  if (!THEMES.includes(theme as Theme) || typeof remember !== 'boolean') return null;
  if (!inBounds(font, BOUNDS.font) || !inBounds(height, BOUNDS.height)) return null;
  if (!inBounds(memory, BOUNDS.memory) || !inBounds(threads, BOUNDS.threads)) return null;
  return { theme: theme as Theme, font, height, memory, threads, remember };
}

export interface PreferencesStore {
  /** The live preferences, shared by every view. */
  readonly settings: Preferences;
  /** Replaces the store with the stored preferences, or with the defaults on any fault. */
  loadSettings(): void;
  /** Copies all six fields of `value` into the store, or throws and changes nothing. */
  applySettings(value: unknown): void;
  /** Writes the store to browser storage; the storage's own failure is thrown. */
  saveSettings(): void;
}

/** `storage` is read lazily: merely reaching browser storage may throw. */
export function createPreferencesStore(storage: () => Storage): PreferencesStore {
  const settings = reactive(defaultPreferences());

  function applySettings(value: unknown): void {
    const checked = checkPreferences(value);
    if (!checked) throw new Error(PREFERENCES_MESSAGE);
    Object.assign(settings, checked);
  }

  function loadSettings(): void {
    try {
      const text = storage().getItem(PREFERENCES_KEY);
      if (text === null || text === '') return;
      applySettings(JSON.parse(text));
    } catch {
      // Unreadable storage or stored values that fail the checks: the defaults stay.
    }
  }

  function saveSettings(): void {
    const { theme, font, height, memory, threads, remember } = settings;
    storage().setItem(PREFERENCES_KEY, JSON.stringify({ theme, font, height, memory, threads, remember }));
  }

  return { settings, loadSettings, applySettings, saveSettings };
}
