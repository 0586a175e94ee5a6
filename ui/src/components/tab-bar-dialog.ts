// What the views of the tab bar's dialog share with the dialog that shows them.
import type { Index, Restored } from '../host';

/** The dialog's purpose; also its heading and accessible label. */
export type Mode = 'Library' | 'Save query' | 'Save workspace' | 'Preferences' | 'Close tab';

/** The naming modes, which share one form. */
export type NamingMode = 'Save query' | 'Save workspace';

export interface DialogSteps {
  /** The library listing as last fetched. */
  readonly listing: Index;
  /** Runs one back-end step at a time; its failure is shown in the dialog's error line. */
  act(step: () => Promise<void>): Promise<void>;
  /** Shows `question`; Confirm runs `step` through `act`. */
  ask(question: string, step: () => Promise<void>): void;
  /** Fetches the listing again. */
  refresh(): Promise<void>;
  /** Switches the open dialog to another view. */
  switchTo(mode: Mode): void;
  /** Closes the dialog; a status text is handed on to the view. */
  close(status?: string): void;
  /** A workspace was restored; the tabs are already replaced. */
  restored(restored: Restored): void;
  /** A recent file was chosen, by its index in the listing. */
  recent(index: number): void;
}
