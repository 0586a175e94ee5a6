// The page's two shared stores, created when the script is evaluated: the preferences first
// (read from browser storage at once), then the tabs with one tab titled "Query 1".
import { createPreferencesStore } from './preferences';
import { createTabsStore } from './tabs';

export {
  BOUNDS,
  PREFERENCES_KEY,
  PREFERENCES_MESSAGE,
  THEMES,
  checkPreferences,
  createPreferencesStore,
  defaultPreferences,
} from './preferences';
export type { Preferences, PreferencesStore, Theme } from './preferences';
export { MAX_TABS, TABS_MESSAGE, createTabsStore } from './tabs';
export type { Editor, Tab, TabsKeeper, TabsStore } from './tabs';

const preferences = createPreferencesStore(() => window.localStorage);
preferences.loadSettings();

export const settings = preferences.settings;
export const applySettings = preferences.applySettings;
export const saveSettings = preferences.saveSettings;

const tabs = createTabsStore();

export const editor = tabs.editor;
export const newTab = tabs.newTab;
export const addTab = tabs.addTab;
export const loadTab = tabs.loadTab;
export const closeTab = tabs.closeTab;
export const keepTabs = tabs.keepWith;
