// Records exchanged with the back end, in their JSON form.
import type { Editor } from '../stores/tabs';

export type { Editor, Tab } from '../stores/tabs';

export interface Column {
  name: string;
  type: string;
}

/** One table of the schema listing; `kind` is the upper-case file extension or "Sample". */
export interface Dataset {
  name: string;
  columns: Column[];
  kind: string;
  count: number;
}

export type Cell = string | null;

export interface Preview {
  columns: Column[];
  rows: Cell[][];
  total: number;
}

export interface Sort {
  column: number;
  desc: boolean;
}

export type Format = 'CSV' | 'JSON' | 'Parquet';

/** The library's listing: saved names in key order and the file name of each recent file. */
export interface Index {
  queries: string[];
  workspaces: string[];
  recent: string[];
}

export interface Restored {
  editor: Editor;
  missing: string[];
  sample: boolean;
}

export interface Product {
  version: string;
  notices: boolean;
  updates: boolean;
}

/** The answer of opening files. */
export interface Opened {
  name: string;
  skipped: string[];
  warning: string;
}
