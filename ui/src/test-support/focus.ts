// The web view takes the focus from a control when it is disabled, leaving it on the document's
// body; the test DOM keeps it on the disabled control. This does what the web view does.

/** Leaves the focus on the document's body. */
export function loseFocus(): void {
  const spare = document.body.appendChild(document.createElement('input'));
  spare.focus();
  spare.remove();
}
