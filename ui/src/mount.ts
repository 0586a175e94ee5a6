import { type Component, createApp } from 'vue';

/** The mount element of the desktop page, or the container pair of a web-page embed. */
export const MOUNT_SELECTOR = '[data-korvelle], .pm.pm-sql';

export interface MountHost {
  desktop?: { styles: string };
}

/**
 * Brings the interface up inside an open shadow root of the mount element, styled by one adopted
 * constructed sheet. Does nothing when there is no mount element or it already has a shadow root,
 * so evaluating the script twice renders once. Answers the shadow root it rendered into.
 */
export function mountPage(doc: Document, mainStyles: string, host: MountHost, root: Component): ShadowRoot | null {
  const element = doc.querySelector(MOUNT_SELECTOR);
  if (!element || element.shadowRoot) return null;
  const shadow = element.attachShadow({ mode: 'open' });
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(`${mainStyles}\n${host.desktop ? host.desktop.styles : ''}`);
  shadow.adoptedStyleSheets = [sheet];
  const container = doc.createElement('div');
  shadow.appendChild(container);
  createApp(root).mount(container);
  return shadow;
}
