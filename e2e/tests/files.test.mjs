// Opening data files: by the open dialog, by a real drop on the window and from the recent list.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { scenario, waitFor } from '../lib/harness.mjs';
import { FORMATS, people, personCells, writeCsv } from '../lib/fixtures.mjs';
import {
    dialogClick,
    dialogClosed,
    editorText,
    explorer,
    grid,
    openFiles,
    openLibrary,
    setSql,
    stats,
} from '../lib/flows.mjs';
import { dragFiles } from '../lib/drag.mjs';

const PEOPLE_COLUMNS = [
    ['id', 'BIGINT'],
    ['name', 'VARCHAR'],
    ['score', 'DOUBLE'],
    ['joined', 'DATE'],
];

scenario(
    'every accepted format opens as a table with its kind and count; a blank editor runs the last',
    async (app) => {
        const paths = [];
        for (const format of FORMATS) paths.push(await format.write(app.dirs.files, format.file, format.rows));
        await openFiles(app, paths);

        assert.deepEqual(app.dialogs(), [
            {
                dialog: 'open',
                extensions: ['csv', 'tsv', 'json', 'jsonl', 'ndjson', 'parquet'],
                label: 'Data files',
                multiple: true,
            },
        ]);

        const entries = await explorer(app);
        assert.deepEqual(
            entries.map((e) => [e.name, e.kind, e.count]),
            FORMATS.map((f) => [f.table, f.kind, `${f.rows} rows`]),
        );
        for (const entry of entries) {
            assert.deepEqual(entry.columns, PEOPLE_COLUMNS, `columns of ${entry.name}`);
        }

        // The blank editor got the query for the table of the last file, and it ran.
        assert.equal(await editorText(app), 'SELECT *\nFROM "foxtrot";');
        const shown = await grid(app);
        assert.deepEqual(shown.columns, ['id', 'name', 'score', 'joined']);
        const expected = people(8).map((p, i) => ({
            n: i + 1,
            cells: personCells(p),
        }));
        assert.deepEqual(shown.rows, expected);
        assert.deepEqual(await stats(app), ['8 rows', '4 columns']);
    },
);

scenario('opening files into a non-blank editor runs nothing; names never clash', async (app) => {
    const first = path.join(app.dirs.files, 'a');
    const second = path.join(app.dirs.files, 'b');
    fs.mkdirSync(first);
    fs.mkdirSync(second);
    await setSql(app, 'SELECT 42 AS answer');
    await openFiles(app, [writeCsv(first, 'Sales 2024.csv', 2), writeCsv(second, 'Sales 2024.csv', 5)]);

    assert.deepEqual(
        (await explorer(app)).map((e) => [e.name, e.count]),
        [
            ['sales_2024', '2 rows'],
            ['sales_2024_2', '5 rows'],
        ],
    );
    assert.equal(await editorText(app), 'SELECT 42 AS answer');
    assert.equal(await grid(app), null, 'no query ran');
});

scenario('a cancelled dialog changes nothing; a refused file is reported and imports nothing', async (app) => {
    const good = writeCsv(app.dirs.files, 'good.csv', 3);
    await openFiles(app, [good]);
    const before = await explorer(app);

    // Cancelled: tables, status and result stay.
    app.answer(null);
    await app.click('Open files');
    await waitFor(() => app.dialogs().length === 2, { what: 'the second dialog' });
    await app.waitIdle();
    assert.equal(await app.status(), 'Files loaded');
    assert.deepEqual(await explorer(app), before);
    assert.notEqual(await grid(app), null);

    // A folder and a text file among the chosen: the whole pick is refused with its sentence.
    const notes = path.join(app.dirs.files, 'notes.txt');
    fs.writeFileSync(notes, 'hello\n');
    for (const refused of [notes, app.dirs.files]) {
        await openFiles(app, [good, refused], { status: 'Action failed' });
        assert.equal(await app.error(), 'Choose CSV, TSV, JSON, NDJSON, JSONL or Parquet files.');
        assert.deepEqual(await explorer(app), before);
    }

    // A file of an accepted type that DuckDB cannot read as a table: DuckDB's words, nothing imported.
    const empty = path.join(app.dirs.files, 'empty.csv');
    fs.writeFileSync(empty, '');
    await openFiles(app, [empty], { status: 'Action failed' });
    assert.notEqual(await app.error(), '');
    assert.deepEqual(await explorer(app), before);
});

scenario('files dropped on the window from another application open as tables', async (app) => {
    const a = writeCsv(app.dirs.files, 'dropped one.csv', 2);
    const b = FORMATS[5];
    const parquet = await b.write(app.dirs.files, 'dropped-two.parquet', 4);
    await dragFiles(app, [a, parquet]);
    await app.waitStatus('Files loaded', 30000);
    assert.deepEqual(
        (await explorer(app)).map((e) => [e.name, e.kind, e.count]),
        [
            ['dropped_one', 'CSV', '2 rows'],
            ['dropped_two', 'PARQUET', '4 rows'],
        ],
    );
    assert.equal(await editorText(app), 'SELECT *\nFROM "dropped_two";');
    assert.deepEqual(await stats(app), ['4 rows', '4 columns']);
    assert.equal(app.dialogs().length, 0, 'no dialog was shown for a drop');

    // While one of the page's dialogs is open a drop does nothing, then or later.
    await app.click('Preferences');
    await app.until('return !!root.querySelector("dialog[open] form");');
    await dragFiles(app, [writeCsv(app.dirs.files, 'ignored.csv', 1)]);
    await app.click('Close dialog', { selector: 'dialog[open] button' });
    await dialogClosed(app);
    await app.waitIdle();
    assert.deepEqual(
        (await explorer(app)).map((e) => e.name),
        ['dropped_one', 'dropped_two'],
    );
});

scenario('table actions count, reload and remove an imported table; the sample needs its names', async (app) => {
    const orders = writeCsv(app.dirs.files, 'orders.csv', 3);
    await openFiles(app, [orders]);
    const entry = async () => (await explorer(app))[0];
    const action = (label) => app.click(label, { selector: 'aside .dataset .actions button' });

    // The table is a copy: the file growing changes nothing until the table is reloaded.
    writeCsv(app.dirs.files, 'orders.csv', 7);
    await action('Count rows');
    await app.waitStatus('Rows counted');
    assert.equal((await entry()).count, '3 rows');
    await action('Reload');
    await app.waitStatus('Table reloaded');
    assert.equal(await grid(app), null, 'a reload removes the result');
    assert.equal((await entry()).count, '7 rows');

    // SELECT * opens a tab named after the table and runs in it.
    await action('SELECT *');
    await app.waitStatus('Query complete');
    assert.equal(await editorText(app), 'SELECT * FROM "orders" LIMIT 100;');
    assert.equal(
        await app.inRoot('return root.querySelector("[role=tab][aria-selected=true]").textContent.trim();'),
        'orders',
    );
    assert.deepEqual(await stats(app), ['7 rows', '4 columns']);

    // The sample cannot be loaded while a table takes one of its names.
    await app.click('Load sample');
    await app.waitStatus('Action failed');
    assert.equal(await app.error(), 'The sample needs the names customers and orders. Existing tables were kept.');
    assert.deepEqual(
        (await explorer(app)).map((e) => e.name),
        ['orders'],
    );

    await action('Remove');
    await app.waitStatus('Table removed');
    assert.deepEqual(await explorer(app), []);
    assert.equal(await grid(app), null);

    // Now it loads, and a second time it creates nothing and runs its query again in a new tab.
    await app.click('Load sample');
    await app.waitStatus('Query complete');
    await app.click('Load sample');
    await app.waitStatus('Query complete');
    assert.equal(await app.error(), '');
    assert.deepEqual(
        (await explorer(app)).map((e) => [e.name, e.kind, e.count]),
        [
            ['customers', 'Sample', '5,000 rows'],
            ['orders', 'Sample', '50,000 rows'],
        ],
    );
    const titles = await app.inRoot(
        'return [...root.querySelectorAll("[role=tab]")].map((t) => t.textContent.trim());',
    );
    assert.deepEqual(titles.slice(-2), ['Sample orders', 'Sample orders']);
    // Sample tables have no file to reload or remove.
    assert.deepEqual(
        await app.inRoot(
            'return [...root.querySelector("aside .dataset .actions").querySelectorAll("button")].map((b) => b.textContent.trim());',
        ),
        ['SELECT *', 'DESCRIBE', 'SUMMARIZE', 'Count rows'],
    );
});

scenario('remembered files are listed newest first and reopen from the recent list', async (app) => {
    // Remembering is a preference, off by default.
    await app.click('Preferences');
    await app.until('return !!root.querySelector("dialog[open] form");');
    const remember = await app.$('dialog[open] input[type=checkbox]');
    await remember.click();
    await dialogClick(app, 'Apply preferences');
    await dialogClosed(app);
    await app.waitStatus('Preferences saved');

    const a = writeCsv(app.dirs.files, 'first.csv', 2);
    const b = writeCsv(app.dirs.files, 'second.csv', 3);
    await openFiles(app, [a, b]);

    await openLibrary(app);
    const recent = () =>
        app.inRoot(`
            const buttons = [...root.querySelectorAll('dialog[open] button.item')];
            const start = [...root.querySelectorAll('dialog[open] h3')].find((h) => h.textContent === 'Recent files');
            return buttons.filter((b) => start && (start.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING))
              .map((b) => b.textContent.trim());`);
    assert.deepEqual(await recent(), ['second.csv', 'first.csv']);

    // The file changed on disk since: reopening reads it afresh, under a free name.
    writeCsv(app.dirs.files, 'first.csv', 6);
    await dialogClick(app, 'first.csv');
    await dialogClosed(app);
    await app.waitStatus('Files loaded');
    assert.deepEqual(
        (await explorer(app)).map((e) => [e.name, e.count]),
        [
            ['first', '2 rows'],
            ['first_2', '6 rows'],
            ['second', '3 rows'],
        ],
    );
    assert.equal(app.dialogs().length, 1, 'the recent entry opened without a dialog');

    // A remembered file that has gone is reported, and the list keeps it.
    fs.rmSync(b);
    await openLibrary(app);
    assert.deepEqual(await recent(), ['first.csv', 'second.csv']);
    await dialogClick(app, 'second.csv');
    await dialogClosed(app);
    await app.waitStatus('Action failed');
    assert.notEqual(await app.error(), '');

    // Clearing the list asks first, then empties it.
    await openLibrary(app);
    await dialogClick(app, 'Clear recent files');
    await app.until(
        'return root.querySelector("dialog[open] fieldset > p")?.textContent === "Forget all recent files?";',
    );
    await dialogClick(app, 'Confirm');
    await app.until(
        'return [...root.querySelectorAll("dialog[open] p")].some((p) => p.textContent.trim() === "No recent files.");',
    );
});

// Each chosen file is held open until it is imported: a selection larger than the usual soft
// limit on open files (1,024) must still open, which the application ensures by raising its soft
// limit to the hard one.
scenario(
    'a selection of more files than the soft open-file limit opens',
    { launcher: ['prlimit', '--nofile=1024:'], timeout: 240000 },
    async (app, t) => {
        const limits = fs.readFileSync(`/proc/${app.process.pid}/limits`, 'utf8');
        const [soft, hard] = limits.match(/^Max open files\s+(\S+)\s+(\S+)/m).slice(1);
        assert.equal(soft, hard, 'the soft limit was raised to the hard one');
        const count = 1100;
        if (hard !== 'unlimited' && Number(hard) < count + 200) {
            t.skip(`the hard limit on open files is ${hard}`);
            return;
        }
        const paths = [];
        for (let i = 0; i < count; i++) {
            const file = path.join(app.dirs.files, `f${i}.csv`);
            fs.writeFileSync(file, `n\n${i}\n`);
            paths.push(file);
        }
        app.answer(paths);
        const names = await app.invoke('pick_files', { dropped: false });
        assert.equal(names.length, count);
        assert.equal(names[count - 1], `f${count - 1}.csv`);
    },
);
