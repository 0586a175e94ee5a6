// The buttons of a table in the explorer: a query on it in a tab of its name, counting its rows,
// reloading it from its file or removing it.
import { host } from '../host';
import type { Dataset } from '../host';
import { quoteIdentifier } from '../sql';
import type { Activity } from './useActivity';
import type { QueryRun } from './useQueryRun';
import type { Tables } from './useTables';
import { RUNNING } from './useViewActivity';

export interface TableActions {
  /** Carries out the button labelled `action` of `table`'s entry; an unknown label does nothing. */
  tableAction(table: Dataset, action: string): Promise<void> | undefined;
}

export function useTableActions(activity: Activity, list: Tables, query: QueryRun): TableActions {
  function tableAction(table: Dataset, action: string) {
    const queryInTab = (write: (quoted: string) => string) =>
      activity.run(RUNNING, () => query.runInTab(table.name, write(quoteIdentifier(table.name))));
    switch (action) {
      case 'SELECT *':
        return queryInTab((name) => `SELECT * FROM ${name} LIMIT 100;`);
      case 'DESCRIBE':
        return queryInTab((name) => `DESCRIBE ${name};`);
      case 'SUMMARIZE':
        return queryInTab((name) => `SUMMARIZE ${name};`);
      case 'Count rows':
        return list.count(table);
      case 'Reload':
      case 'Remove':
        return activity.run('Updating table…', async () => {
          const reload = action === 'Reload';
          await host.desktop.update(table.name, reload);
          query.result.value = null;
          await list.fetch();
          activity.status.value = reload ? 'Table reloaded' : 'Table removed';
        });
    }
    return undefined;
  }

  return { tableAction };
}
