// The keyboard focus inside the page. A control that is disabled while its action runs loses the
// focus in the web view, which leaves it on the document's body: the next Tab starts again at the
// top of the page. The views give it back to the control when the action has ended.

/**
 * The element that holds the focus in the tree of `node` (the page's shadow root, or the document),
 * or null when the focus lies nowhere in it (on the document's body, say).
 */
export function focusedElement(node: Node): HTMLElement | null {
  const active = (node.getRootNode() as Document | ShadowRoot).activeElement;
  if (!(active instanceof HTMLElement) || active === document.body || active === document.documentElement) {
    return null;
  }
  return active;
}

/**
 * Gives the focus back to `control` when nothing in the page holds it now; answers whether the
 * page holds the focus afterwards. A focus moved elsewhere meanwhile stays where it is; a control
 * that is gone, hidden or still disabled takes nothing.
 */
export function giveFocusBack(anchor: Node, control: HTMLElement | null): boolean {
  if (!focusedElement(anchor) && control?.isConnected) control.focus();
  return focusedElement(anchor) !== null;
}
