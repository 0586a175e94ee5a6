// The host adapter of the desktop page, built once after the stores.
import AboutDialog from '../components/AboutDialog.vue';
import DesktopTools from '../components/DesktopTools.vue';
import PanelDivider from '../components/PanelDivider.vue';
import { editor, loadTab, settings } from '../stores';
import desktopStyles from '../styles/desktop.css?inline';
import { createHost } from './adapter';
import * as client from './client';

export * from './adapter';
export type * from './types';

export const host = createHost({
  client,
  settings,
  editor,
  loadTab,
  about: AboutDialog,
  tools: DesktopTools,
  divider: PanelDivider,
  styles: desktopStyles,
});
