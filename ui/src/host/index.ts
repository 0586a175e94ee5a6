// The host adapter of the desktop page, built once after the stores.
import { editor, keepTabs, loadTab, settings } from '../stores';
import desktopStyles from '../styles/desktop.css?inline';
import { createHost } from './adapter';
import * as client from './client';

export { CANCELLED_MESSAGE, CANCEL_PAUSE_MS, DROP_EVENT, RECENT_WARNING, RUN_MESSAGE, createHost } from './adapter';
export type { CommandClient, Desktop, Host, HostParts, Library, ProductCommands, SavedKind } from './adapter';
export type {
  Cell,
  Column,
  Dataset,
  Editor,
  Format,
  Index,
  Opened,
  Preview,
  Product,
  Restored,
  Sort,
  Tab,
} from './types';

// The tabs of a page lost with its web process come back, and every change is kept from now on.
keepTabs(client);

export const host = createHost({
  client,
  settings,
  editor,
  loadTab,
  styles: desktopStyles,
});
