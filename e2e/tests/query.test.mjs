// Running queries: the grid over a large result (scrolling, sorting), cancelling a long run, and
// errors reaching the error line as DuckDB and the page word them.

import assert from 'node:assert/strict';

import { Key } from 'selenium-webdriver';

import { duck, scenario, waitFor } from '../lib/harness.mjs';
import { grid, pressShortcut, runSql, scrollGrid, setSql, stats, visibleRows } from '../lib/flows.mjs';

const MILLION = 1_000_000;
const HEIGHT_CAP = 12_000_000;
const ROW = 34;

// Every visible row shows its own row number and the value that belongs to it (n = row - 1, or
// for a descending sort n = total - row), one after another without a gap.
function assertRowsMatch(rows, cellFor) {
    assert.ok(rows.length >= 5, `only ${rows.length} rows visible`);
    rows.forEach((row, i) => {
        assert.equal(row.n, rows[0].n + i, 'row numbers run on');
        assert.deepEqual(row.cells, cellFor(row.n), `cells of row ${row.n}`);
    });
}

scenario('a million-row result scrolls to the middle and the end and sorts through the back end', async (app) => {
    await runSql(app, `SELECT i AS n, 'row ' || i AS label FROM range(${MILLION}) t(i)`);
    assert.deepEqual(await stats(app), ['1,000,000 rows', '2 columns']);
    const cells = (n) => [String(n - 1), `row ${n - 1}`];

    const top = await grid(app);
    assert.equal(top.rows.length, 100, 'the first window only');
    assertRowsMatch(await visibleRows(app), cells);
    assert.ok(top.scrollHeight <= HEIGHT_CAP + 100, `scroll height ${top.scrollHeight} is capped`);

    // The middle: a jump places the window from the scroll position alone.
    const middle = await scrollGrid(app, 0.5);
    assertRowsMatch(middle, cells);
    const state = await grid(app);
    const k = (HEIGHT_CAP - 100 * ROW) / (MILLION - 100);
    const expected = Math.round((state.scrollTop - 816) / k) + 24 + 1;
    assert.ok(Math.abs(middle[0].n - expected) <= 2, `first visible row ${middle[0].n}, expected about ${expected}`);
    assert.ok(state.rows.length <= 100, 'never more than one window of rows');

    // The end: the last window, the last row in view, nothing below it.
    const end = await scrollGrid(app, 'end');
    assertRowsMatch(end, cells);
    assert.equal(end.at(-1).n, MILLION);
    assert.equal((await grid(app)).after, '0px');

    // Sorting: ascending, descending, ascending again, each over the whole result and back at the top.
    const header = async () => await app.$('.grid thead th[scope=col] button');
    const sortedTop = async (sort, first) => {
        await (await header()).click();
        const shown = await waitFor(
            async () => {
                const g = await grid(app);
                return !g.busy && g.sort[0] === sort && g.rows[0]?.cells[0] === first ? g : false;
            },
            { timeout: 20000, what: `sorted ${sort} with ${first} first` },
        );
        assert.equal(shown.scrollTop, 0, 'a sort scrolls back to the top');
        assert.equal(shown.sort[1], 'none');
        return shown;
    };
    await sortedTop('ascending', '0');
    await sortedTop('descending', String(MILLION - 1));
    // Descending order holds to the very end of the result, not just in the first window.
    const last = await scrollGrid(app, 'end');
    assertRowsMatch(last, (n) => [String(MILLION - n), `row ${MILLION - n}`]);
    await sortedTop('ascending', '0');
    assertRowsMatch(await visibleRows(app), cells);
});

scenario('the grid shows nulls, numbers and empty results as such', async (app) => {
    await runSql(
        app,
        "SELECT * FROM (VALUES (1, 'NULL', NULL, 2.5::DOUBLE, INTERVAL 1 DAY), (2, 'x', 'y', NULL, NULL)) v(a, b, c, d, e) ORDER BY a",
    );
    const cells = await app.inRoot(`
        return [...root.querySelectorAll('.grid tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) =>
          [td.textContent, td.classList.contains('null'), td.classList.contains('num')]));`);
    assert.deepEqual(cells, [
        [
            ['1', false, true],
            ['NULL', false, false],
            ['NULL', true, false],
            ['2.5', false, true],
            ['1 day', false, true],
        ],
        [
            ['2', false, true],
            ['x', false, false],
            ['y', false, false],
            ['NULL', true, true],
            ['NULL', true, true],
        ],
    ]);
    assert.deepEqual(await stats(app), ['2 rows', '5 columns']);

    await runSql(app, 'SELECT 1 AS one WHERE false');
    const empty = await grid(app);
    assert.deepEqual(empty.columns, ['one']);
    assert.deepEqual(empty.rows, []);
    assert.equal(empty.empty, 'No matching rows');
    assert.deepEqual(await stats(app), ['0 rows', '1 column']);
});

scenario('Stop cancels a long query; the next query runs normally', async (app) => {
    await setSql(app, 'SELECT sum(i % 7) FROM range(1000000000000) t(i)');
    await app.click('Run');
    await app.until('return root.querySelector("footer [role=status]").textContent === "Running query…";');
    const started = Date.now();
    await app.click('Stop');
    await app.waitStatus('Query cancelled', 20000);
    assert.ok(Date.now() - started < 10000, 'the cancel took effect promptly');
    assert.equal(await app.error(), '', 'a cancel is no error');
    assert.equal(await grid(app), null);

    await runSql(app, 'SELECT 7 AS seven');
    assert.deepEqual((await grid(app)).rows, [{ n: 1, cells: ['7'] }]);
});

scenario('errors reach the error line in their own words', async (app) => {
    // DuckDB's own message for the query run alone: the lines of the snapshot statement that the
    // engine wraps around it never show in the message.
    const duckdbWords = async (sql) => {
        try {
            await duck(sql);
        } catch (error) {
            return error.message.split('korvelle-e2e-sql: ')[1].trimEnd();
        }
        throw new Error(`${sql} did not fail in DuckDB`);
    };
    const long = 'x'.repeat(1600);
    const cases = [
        // DuckDB's own message, unchanged.
        { sql: 'SELECT 1 +', equals: await duckdbWords('SELECT 1 +') },
        { sql: 'SELECT nope(1)', equals: await duckdbWords('SELECT nope(1)') },
        { sql: 'SELECT 1,\n  nocol', equals: await duckdbWords('SELECT 1,\n  nocol') },
        { sql: 'SELECT * FROM no_such_table', starts: 'Catalog Error: Table with name no_such_table does not exist' },
        // The back end's own refusal: the page lets EXPLAIN and PIVOT through, the engine does not.
        { sql: 'EXPLAIN SELECT 1', equals: 'Desktop expects one read query without embedded semicolons.' },
        {
            sql: 'PIVOT orders ON status USING count(*)',
            equals: 'Desktop expects one read query without embedded semicolons.',
        },
        // The sealed database reads no file of its own accord.
        { sql: "SELECT * FROM read_csv('/etc/hostname')", matches: /Permission Error/ },
        // The page's own refusals.
        { sql: 'DROP TABLE orders', equals: 'Select one read query to run.' },
        {
            sql: 'SELEC 1',
            equals: 'Use a query or local table/view statement. File, extension and configuration commands are disabled.',
        },
        { sql: 'SELECT 1; SELECT 2', equals: 'Select one read query to run.' },
        // A long message is cut to 1,500 characters.
        { sql: `SELECT * FROM ${long}`, length: 1500 },
    ];
    await runSql(app, 'SELECT 1 AS ok');
    for (const c of cases) {
        await runSql(app, c.sql, { status: 'Action failed' });
        const text = await app.error();
        if (c.starts) assert.ok(text.startsWith(c.starts), `${c.sql}: "${text}" should start with "${c.starts}"`);
        if (c.matches) assert.match(text, c.matches, c.sql);
        if (c.equals) assert.equal(text, c.equals, c.sql);
        if (c.length) assert.equal(text.length, c.length, c.sql);
        assert.equal(await grid(app), null, `${c.sql}: a failed run leaves no result`);
        await app.click('Dismiss error');
        assert.equal(await app.error(), '');
    }

    // Ctrl+Enter on a blank editor still asks to run (the Run button is disabled) and is refused.
    await setSql(app, '');
    assert.equal(
        await app.inRoot(
            'return [...root.querySelectorAll("button.primary")].find((b) => b.textContent.trim() === "Run").disabled;',
        ),
        true,
    );
    const area = await app.$('.editor textarea');
    await area.click();
    await pressShortcut(app, Key.ENTER);
    await app.waitStatus('Action failed');
    assert.equal(await app.error(), 'Enter a SQL query.');
});

scenario('closing the window while a query runs ends the application at once', async (app) => {
    await setSql(app, 'SELECT sum(i % 7) FROM range(1000000000000) t(i)');
    await app.click('Run');
    await app.until('return root.querySelector("footer [role=status]").textContent === "Running query…";');
    const started = Date.now();
    assert.deepEqual(await app.close(), { code: 0, signal: null });
    assert.ok(Date.now() - started < 8000, `ended after ${Date.now() - started} ms`);
});
