// The sample: two tables, customers and orders, and a query over them in a tab of its own.
import { host } from '../host';
import type { Activity } from './useActivity';
import type { QueryRun } from './useQueryRun';
import type { Tables } from './useTables';

const SAMPLE_SQL = [
  'SELECT country, count(*) AS orders, round(sum(amount), 2) AS revenue',
  'FROM customers JOIN orders USING (customer_id)',
  "WHERE status = 'paid'",
  'GROUP BY country',
  'ORDER BY revenue DESC;',
].join('\n');

const SAMPLE_NAMES = 'The sample needs the names customers and orders. Existing tables were kept.';

/**
 * "Load sample" and "Try sample orders": creates the sample tables unless this page made them
 * already (tables of other origin under their names fail the action), then runs the sample query.
 */
export function useSample(activity: Activity, list: Tables, query: QueryRun): { loadSample(): Promise<void> } {
  function loadSample() {
    return activity.run('Loading sample…', async () => {
      const names = new Set(list.names().filter((name) => name === 'customers' || name === 'orders'));
      if (names.size === 0) {
        await host.sample();
        list.sampleLoaded.value = true;
      } else if (!(list.sampleLoaded.value && names.size === 2)) {
        throw new Error(SAMPLE_NAMES);
      }
      await list.refresh();
      await query.runInTab('Sample orders', SAMPLE_SQL.trim());
    });
  }

  return { loadSample };
}
