// Exporting the current result through the save dialog, in the three formats.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { duck, scenario, waitFor } from '../lib/harness.mjs';
import { people, personCells, writeCsv } from '../lib/fixtures.mjs';
import { grid, openFiles, runSql } from '../lib/flows.mjs';

async function exportAs(app, format, destination, { status = `${format} exported` } = {}) {
    await app.inRoot(
        `const select = root.querySelector('select[aria-label="Export format"]');
         select.value = arguments[0];
         select.dispatchEvent(new Event('change', { bubbles: true }));`,
        format,
    );
    app.answer(destination === null ? null : [destination]);
    const before = app.dialogs().length;
    await app.click(`Export ${format}`);
    await waitFor(() => app.dialogs().length > before, { what: 'the save dialog' });
    await app.waitIdle();
    if (status) assert.equal(await app.status(), status);
    return app.dialogs().at(-1);
}

scenario('the result exports as CSV, JSON and Parquet with full values in query order', async (app) => {
    const rows = people(5);
    await openFiles(app, [writeCsv(app.dirs.files, 'people.csv', 5)]);
    // A cell longer than the grid's 512-character preview, and a sort in the grid: neither reaches
    // the file.
    const sql = "SELECT *, repeat('é', 600) AS long FROM people ORDER BY id";
    await runSql(app, sql);
    // The grid refuses a sort while the previous one is being fetched: click again only once the
    // ascending order has arrived.
    await (await app.$('.grid thead th[scope=col] button')).click();
    await waitFor(
        async () => {
            const shown = await grid(app);
            return !shown.busy && shown.sort[0] === 'ascending';
        },
        { what: 'ascending sort' },
    );
    await (await app.$('.grid thead th[scope=col] button')).click();
    await waitFor(async () => (await grid(app)).rows[0]?.cells[0] === '5', { what: 'descending sort' });

    const expected = rows.map((p) => [...personCells(p), 'é'.repeat(600)]);
    const out = (name) => path.join(app.dirs.files, name);

    const csvDialog = await exportAs(app, 'CSV', out('people-out.csv'));
    assert.deepEqual(csvDialog, { dialog: 'save', extensions: ['csv'], label: 'csv', name: 'result.csv' });
    const csv = fs.readFileSync(out('people-out.csv'), 'utf8');
    assert.equal(csv.split('\n')[0], 'id,name,score,joined,long');
    const csvBack = await duck(`SELECT * FROM read_csv('${out('people-out.csv')}', header = true, all_varchar = true)`);
    assert.deepEqual(csvBack.rows, expected);

    const jsonDialog = await exportAs(app, 'JSON', out('people-out.json'));
    assert.deepEqual(jsonDialog, { dialog: 'save', extensions: ['json'], label: 'json', name: 'result.json' });
    const json = JSON.parse(fs.readFileSync(out('people-out.json'), 'utf8'));
    assert.deepEqual(
        json,
        rows.map((p) => ({ ...p, long: 'é'.repeat(600) })),
    );

    const parquetDialog = await exportAs(app, 'Parquet', out('people-out.parquet'));
    assert.deepEqual(parquetDialog, {
        dialog: 'save',
        extensions: ['parquet'],
        label: 'parquet',
        name: 'result.parquet',
    });
    const file = out('people-out.parquet');
    const parquetBack = await duck(`SELECT * FROM read_parquet('${file}')`);
    assert.deepEqual(parquetBack.rows, expected);
    const types = await duck(`DESCRIBE SELECT * FROM read_parquet('${file}')`);
    assert.deepEqual(
        types.rows.map((r) => r.slice(0, 2)),
        [
            ['id', 'BIGINT'],
            ['name', 'VARCHAR'],
            ['score', 'DOUBLE'],
            ['joined', 'DATE'],
            ['long', 'VARCHAR'],
        ],
    );

    for (const name of ['people-out.csv', 'people-out.json', 'people-out.parquet']) {
        assert.equal(fs.statSync(out(name)).mode & 0o777, 0o600, `${name} is the owner's alone`);
    }
    assert.deepEqual(
        fs.readdirSync(app.dirs.files).filter((n) => n.startsWith('.tmp')),
        [],
        'no temporary file left behind',
    );
});

scenario('an existing file is refused and left untouched; a cancelled dialog changes nothing', async (app) => {
    await runSql(app, 'SELECT 1 AS a');
    for (const [format, name] of [
        ['CSV', 'keep.csv'],
        ['Parquet', 'keep.parquet'],
    ]) {
        const existing = path.join(app.dirs.files, name);
        fs.writeFileSync(existing, 'precious\n');
        await exportAs(app, format, existing, { status: 'Action failed' });
        assert.equal(await app.error(), 'Choose a new filename. Existing files are protected.');
        assert.equal(fs.readFileSync(existing, 'utf8'), 'precious\n');
    }

    await app.click('Dismiss error');
    await runSql(app, 'SELECT 2 AS b');
    await exportAs(app, 'JSON', null, { status: 'Query complete' });
    assert.equal(await app.error(), '');
    assert.deepEqual(fs.readdirSync(app.dirs.files).sort(), ['keep.csv', 'keep.parquet']);
    assert.notEqual(await grid(app), null, 'the result stays');
});
