// The tab bar: tabs and their shortcuts, running with Ctrl+Enter and a selection, saved queries,
// and SQL files opened into a tab and saved from one.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { Key } from 'selenium-webdriver';

import { scenario, waitFor } from '../lib/harness.mjs';
import {
    dialogClick,
    dialogClosed,
    dialogError,
    dialogIdle,
    editorText,
    grid,
    openLibrary,
    pressShortcut,
    setSql,
    tabs,
} from '../lib/flows.mjs';

const dialogMode = (app) =>
    app.inRoot('return root.querySelector("dialog.library[open]")?.getAttribute("aria-label") ?? null;');

const titles = async (app) => (await tabs(app)).map((t) => (t.selected ? `[${t.title}]` : t.title));

scenario('tabs open, close and switch by shortcut; Ctrl+Enter runs the tab or its selection', async (app) => {
    assert.deepEqual(await titles(app), ['[Query 1]']);
    const body = await app.driver.findElement({ css: 'body' });
    await body.click();

    await pressShortcut(app, 't');
    await app.until('return root.querySelectorAll("[role=tab]").length === 2;');
    assert.deepEqual(await titles(app), ['Query 1', '[Query 2]']);

    // Shift or Alt with the shortcut key is not the shortcut.
    await pressShortcut(app, 't', Key.CONTROL, Key.SHIFT);
    await pressShortcut(app, 'w', Key.CONTROL, Key.ALT);
    assert.deepEqual(await titles(app), ['Query 1', '[Query 2]']);

    // A blank tab closes at once.
    await pressShortcut(app, 'w');
    await app.until('return root.querySelectorAll("[role=tab]").length === 1;');
    assert.deepEqual(await titles(app), ['[Query 1]']);

    // Ctrl+Enter in the editor runs the whole text; with a selection only the selection.
    await setSql(app, 'SELECT 1 AS first;\nSELECT 2 AS second;');
    await app.inRoot('const a = root.querySelector(".editor textarea"); a.focus(); a.setSelectionRange(19, 37);');
    await pressShortcut(app, Key.ENTER);
    await app.waitStatus('Query complete');
    assert.deepEqual((await grid(app)).columns, ['second']);
    assert.equal(await editorText(app), 'SELECT 1 AS first;\nSELECT 2 AS second;', 'Ctrl+Enter adds no line break');

    await setSql(app, 'SELECT 1 AS first');
    await pressShortcut(app, Key.ENTER);
    await app.waitStatus('Query complete');
    assert.deepEqual((await grid(app)).columns, ['first']);

    // Switching tabs drops the result of the one before.
    await app.click('New tab');
    await app.waitStatus('Ready');
    assert.equal(await grid(app), null);
    await app.click('Query 1', { selector: '[role=tab]' });
    assert.equal(await editorText(app), 'SELECT 1 AS first');

    // A tab with text asks before it closes; the numbering goes on.
    await pressShortcut(app, 'w');
    await app.until(
        'return root.querySelector("dialog[open] p")?.textContent === "Close “Query 1”? Unsaved changes will be lost.";',
    );
    await dialogClick(app, 'Cancel');
    await dialogClosed(app);
    assert.deepEqual(await titles(app), ['[Query 1]', 'Query 3']);
    await pressShortcut(app, 'w');
    await dialogClick(app, 'Close tab');
    await dialogClosed(app);
    assert.deepEqual(await titles(app), ['[Query 3]']);
    await pressShortcut(app, 'w');
    await app.until('return root.querySelector("[role=tab]")?.textContent.trim() === "Query 4";');
});

scenario('a query saved under a name reopens from the library into a tab', async (app) => {
    // Ctrl+S on a blank tab opens nothing.
    await (await app.driver.findElement({ css: 'body' })).click();
    await pressShortcut(app, 's');
    assert.equal(await dialogMode(app), null);

    await setSql(app, 'SELECT 40 + 2 AS answer');
    await pressShortcut(app, 's');
    await app.until('return root.querySelector("dialog[open]")?.getAttribute("aria-label") === "Save query";');
    await dialogIdle(app);
    const name = await app.$('dialog[open] input[type=text]');
    assert.equal(await name.getAttribute('value'), 'Query 1');
    assert.equal(
        await app
            .inRoot(
                'const i = root.querySelector("dialog[open] input[type=text]"); return [i.selectionStart, i.selectionEnd];',
            )
            .then(JSON.stringify),
        '[0,7]',
        'the proposed name is selected',
    );
    await name.sendKeys('  Answer  ');
    await dialogClick(app, 'Save query');
    await dialogClosed(app);
    await app.waitStatus('Query saved');
    assert.deepEqual(await titles(app), ['[Answer]'], 'the tab takes the trimmed name');

    // Saving again under the same name asks first.
    await setSql(app, 'SELECT 43 AS answer');
    await app.click('Save');
    await dialogIdle(app);
    await dialogClick(app, 'Save query');
    await app.until(
        'return root.querySelector("dialog[open] fieldset > p")?.textContent === "Replace “Answer” in your library?";',
    );
    await dialogClick(app, 'Confirm');
    await dialogClosed(app);
    await app.waitStatus('Query saved');

    // Reopened into a new blank tab, which it replaces.
    await app.click('New tab');
    await openLibrary(app);
    await dialogClick(app, 'Answer');
    await dialogClosed(app);
    await app.waitStatus('Query opened');
    assert.deepEqual(await titles(app), ['Answer', '[Answer]']);
    assert.equal(await editorText(app), 'SELECT 43 AS answer');

    // Deleting asks, then the listing no longer holds it.
    await openLibrary(app);
    await dialogClick(app, 'Delete query Answer');
    await dialogClick(app, 'Confirm');
    await app.until(
        'return [...root.querySelectorAll("dialog[open] p")].some((p) => p.textContent === "Use Save to keep a query on this device.");',
    );

    // A blank name cannot be submitted.
    await app.click('Close dialog', { selector: 'dialog[open] button' });
    await dialogClosed(app);
    await app.click('Save');
    await dialogIdle(app);
    const field = await app.$('dialog[open] input[type=text]');
    await field.clear();
    await field.sendKeys('   ');
    await app.until('return root.querySelector("dialog[open] button[type=submit]").disabled;');
});

scenario('SQL files open into a tab and save byte for byte as new files', async (app) => {
    const text = "SELECT 'Grüße' AS greeting -- ✓ 𝄞\n\tFROM range(1)\n";
    await setSql(app, text);

    await openLibrary(app);
    const saved = path.join(app.dirs.files, 'saved.sql');
    app.answer([saved]);
    await dialogClick(app, 'Save .sql');
    await dialogClosed(app);
    await app.waitStatus('SQL file saved');
    assert.equal(fs.readFileSync(saved, 'utf8'), text);
    assert.equal(fs.statSync(saved).mode & 0o777, 0o600);
    assert.match(JSON.stringify(app.dialogs().at(-1)), /query\.sql/);

    // An existing file is never replaced: the dialog shows why and stays open.
    await openLibrary(app);
    app.answer([saved]);
    await dialogClick(app, 'Save .sql');
    await waitFor(() => dialogError(app), { what: 'the refusal' });
    assert.equal(fs.readFileSync(saved, 'utf8'), text);
    assert.deepEqual(
        fs.readdirSync(app.dirs.files).filter((n) => n.startsWith('.tmp')),
        [],
    );

    // A cancelled dialog leaves the dialog open without a message.
    app.answer(null);
    await dialogClick(app, 'Open .sql');
    await waitFor(async () => app.dialogs().length === 3, { what: 'the open dialog' });
    await dialogIdle(app);
    assert.equal(await dialogError(app), '');
    assert.equal(await dialogMode(app), 'Library');

    // Opened: a new tab titled with the file name (the active one holds text).
    const report = path.join(app.dirs.files, 'Report Q1.SQL');
    fs.writeFileSync(report, 'SELECT 99 AS q1\r\n');
    app.answer([report]);
    await dialogClick(app, 'Open .sql');
    await dialogClosed(app);
    await app.waitStatus('Query opened');
    assert.deepEqual(
        (await tabs(app)).map((t) => t.title),
        ['Query 1', 'Report Q1.SQL'],
    );
    assert.equal(await editorText(app), 'SELECT 99 AS q1\n', 'the text area shows the text with its line break');
    const open = app.dialogs().at(-1);
    assert.match(JSON.stringify(open), /"sql"/);

    // Not a SQL file: refused in the dialog.
    const notes = path.join(app.dirs.files, 'notes.sql.txt');
    fs.writeFileSync(notes, 'SELECT 1');
    await openLibrary(app);
    app.answer([notes]);
    await dialogClick(app, 'Open .sql');
    await waitFor(() => dialogError(app), { what: 'the refusal' });
    assert.equal(await dialogError(app), 'Choose a SQL file.');
});
