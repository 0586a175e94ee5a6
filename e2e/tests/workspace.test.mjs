// Workspaces: the tabs and the files behind the tables, saved in the library and restored in a
// later run, with the files read again and a moved file reported as missing.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { scenario } from '../lib/harness.mjs';
import { writeCsv, writeTsv } from '../lib/fixtures.mjs';
import {
    dialogClick,
    dialogClosed,
    dialogError,
    dialogIdle,
    editorText,
    explorer,
    openFiles,
    openLibrary,
    setSql,
    tabs,
} from '../lib/flows.mjs';

scenario(
    'a saved workspace is restored after a restart: tabs, sample and tables read afresh, a moved file missing',
    async (app) => {
        const alpha = writeCsv(app.dirs.files, 'alpha.csv', 3);
        const bravo = writeTsv(app.dirs.files, 'bravo.tsv', 4);
        await openFiles(app, [alpha, bravo]);
        await app.click('Load sample');
        await app.waitStatus('Query complete');
        await app.click('New tab');
        await setSql(app, 'SELECT count(*) FROM alpha');
        // Three tabs: Query 1 (the generated query), Sample orders, and the one just written; the
        // second is the active one when saving.
        await app.click('Sample orders', { selector: '[role=tab]' });
        const saved = await tabs(app);
        assert.deepEqual(
            saved.map((t) => t.title),
            ['Query 1', 'Sample orders', 'Query 2'],
        );

        await saveWorkspace(app, 'Daily');
        const library = JSON.parse(
            fs.readFileSync(
                fs
                    .readdirSync(app.dirs.data, { recursive: true })
                    .map((p) => path.join(app.dirs.data, p))
                    .find((p) => p.endsWith('library-v1.json')),
                'utf8',
            ),
        );
        assert.deepEqual(Object.keys(library.workspaces), ['Daily']);

        // Meanwhile alpha.csv grows and bravo.tsv moves away.
        writeCsv(app.dirs.files, 'alpha.csv', 9);
        fs.renameSync(bravo, path.join(app.dirs.root, 'bravo.tsv'));

        await app.restart();
        assert.deepEqual(await explorer(app), [], 'a new run starts without tables');

        await openLibrary(app);
        await dialogClick(app, 'Daily');
        await app.until(
            'return root.querySelector("dialog[open] fieldset > p")?.textContent === "Open “Daily”? This replaces all current tabs and tables. Unsaved changes will be lost.";',
        );
        await dialogClick(app, 'Confirm');
        await dialogClosed(app);
        await app.waitStatus('Workspace opened');
        assert.equal(await app.error(), 'Unavailable files for tables bravo');
        assert.deepEqual(
            (await explorer(app)).map((e) => [e.name, e.kind, e.count]),
            [
                ['alpha', 'CSV', '9 rows'],
                ['customers', 'Sample', '5,000 rows'],
                ['orders', 'Sample', '50,000 rows'],
            ],
        );
        assert.deepEqual(await tabs(app), saved);
        assert.match(
            await editorText(app),
            /^SELECT country, count\(\*\) AS orders/,
            'the active tab is Sample orders again',
        );

        // The sample came back with the workspace: loading it again creates nothing new and runs.
        await app.click('Load sample');
        await app.waitStatus('Query complete');
        assert.equal(await app.error(), '');
    },
);

async function saveWorkspace(app, name, { replace = false } = {}) {
    await openLibrary(app);
    await dialogClick(app, 'Save workspace');
    await app.until('return root.querySelector("dialog[open]")?.getAttribute("aria-label") === "Save workspace";');
    await dialogIdle(app);
    await (await app.$('dialog[open] input[type=text]')).sendKeys(name);
    await dialogClick(app, 'Save workspace');
    if (replace) {
        await app.until(
            'return root.querySelector("dialog[open] fieldset > p")?.textContent === `Replace “${args[0]}” in your library?`;',
            { args: [name] },
        );
        await dialogClick(app, 'Confirm');
    }
    await dialogClosed(app);
    await app.waitStatus('Workspace saved');
}

scenario('a workspace whose file no longer imports fails to restore and leaves the current work alone', async (app) => {
    const alpha = writeCsv(app.dirs.files, 'alpha.csv', 3);
    await openFiles(app, [alpha]);
    await saveWorkspace(app, 'Broken');
    await setSql(app, 'SELECT 2');
    await saveWorkspace(app, 'Broken', { replace: true });

    // The file is still there but is no table any more.
    fs.writeFileSync(alpha, '');
    await app.click('Remove', { selector: 'aside .actions button' });
    await app.waitStatus('Table removed');
    await openFiles(app, [writeCsv(app.dirs.files, 'mine.csv', 2)]);
    await setSql(app, 'SELECT 3');
    const before = await explorer(app);
    const tabsBefore = await tabs(app);

    await openLibrary(app);
    await dialogClick(app, 'Broken');
    await dialogClick(app, 'Confirm');
    await dialogIdle(app);
    assert.notEqual(await dialogError(app), '', 'the failure is shown in the dialog');
    assert.equal(
        await app.inRoot('return root.querySelector("dialog.library[open]")?.getAttribute("aria-label");'),
        'Library',
    );
    await app.click('Close dialog', { selector: 'dialog[open] button' });
    await dialogClosed(app);
    assert.deepEqual(await explorer(app), before);
    assert.deepEqual(await tabs(app), tabsBefore);
    assert.equal(await editorText(app), 'SELECT 3');

    // The tables of the current session still answer queries.
    await setSql(app, 'SELECT count(*) AS n FROM mine');
    await app.click('Run');
    await app.waitStatus('Query complete');
});
