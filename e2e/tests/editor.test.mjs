// The editor in the real web view: where the focus goes after the tab shortcuts and a run from the
// keyboard, SQL files with other line ends, and the empty results area of a short window.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { Key } from 'selenium-webdriver';

import {
    dialogClick,
    dialogClosed,
    editorText,
    openLibrary,
    openSqlFile,
    pressShortcut,
    setSql,
    tabs,
} from '../lib/flows.mjs';
import { writeCsv } from '../lib/fixtures.mjs';
import { run, scenario, waitFor } from '../lib/harness.mjs';

// Keys typed wherever the focus is, as a user does without clicking first.
const typeHere = (app, text) => app.driver.actions().sendKeys(text).perform();

// The element that holds the focus inside the page, by its text area or button text.
const focused = (app) =>
    app.inRoot(`const el = root.activeElement;
        if (!el) return null;
        return el.tagName === 'TEXTAREA' ? 'editor' : el.textContent.trim() || el.getAttribute('aria-label');`);

scenario(
    'typing goes on in the editor right after Ctrl+T, Ctrl+W and a tab click; Run keeps the focus',
    async (app) => {
        await (await app.$('.editor textarea')).click();
        await typeHere(app, 'SELECT 1');
        await pressShortcut(app, 't');
        await typeHere(app, 'SELECT 2');
        await app.until('return root.querySelectorAll("[role=tab]").length === 2;');
        assert.equal(await editorText(app), 'SELECT 2');
        assert.deepEqual(
            (await tabs(app)).map((t) => t.selected),
            [false, true],
        );

        // A blank third tab, closed with Ctrl+W: typing lands in the tab shown then.
        await pressShortcut(app, 't');
        await pressShortcut(app, 'w');
        await typeHere(app, ' AS two');
        await app.until('return root.querySelectorAll("[role=tab]").length === 2;');
        assert.equal(await editorText(app), 'SELECT 2 AS two');

        await app.click('Query 1', { selector: '[role=tab]' });
        await typeHere(app, ' AS one');
        assert.equal(await editorText(app), 'SELECT 1 AS one');
        assert.equal(await focused(app), 'editor');

        // Run pressed from the keyboard: the focus stays on the button while it is Stop and after.
        await app.inRoot(
            '[...root.querySelectorAll(".section button")].find((b) => b.textContent.trim() === "Run").focus();',
        );
        await typeHere(app, Key.ENTER);
        await app.waitStatus('Query complete');
        assert.equal(await focused(app), 'Run');
    },
);

scenario('the control pressed for a long action has the focus again when it ends', async (app) => {
    // Enter on a control the page focused, as a keyboard user's Tab would have; once the action is
    // over the focus must be on it, not on the page's body.
    const press = async (selector) => {
        const control = await app.$(selector);
        await app.js('arguments[0].focus();', control);
        await typeHere(app, Key.ENTER);
        return control;
    };
    const landed = {};
    const focusOn = async (control, what) => {
        const there = await waitFor(() => app.inRoot('return root.activeElement === arguments[0];', control), {
            timeout: 3000,
        }).catch(() => false);
        landed[what] = there || `on ${await focused(app)}`;
    };

    await setSql(app, 'SELECT (i * 7919) % 3000017 AS n, i FROM range(3000000) t(i)');
    // A file large enough that its import outlasts many frames.
    app.answer([writeCsv(app.dirs.files, 'people.csv', 1500000)]);
    const open = await press('header button.primary');
    await app.waitStatus('Files loaded', 60000);
    await focusOn(open, 'Open files');

    await app.click('Run');
    await app.waitStatus('Query complete', 30000);
    const header = await press('.grid thead th[scope=col] button');
    await app.until('return root.querySelector(".grid th[aria-sort]").getAttribute("aria-sort") === "ascending";', {
        timeout: 20000,
    });
    await app.until('return !root.querySelector(".grid").hasAttribute("aria-busy");');
    await focusOn(header, 'the header sorted');

    app.answer([path.join(app.dirs.files, 'out.csv')]);
    const save = await press('button[aria-label="Export CSV"]');
    await app.waitStatus('CSV exported', 60000);
    await focusOn(save, 'Export');

    assert.deepEqual(landed, { 'Open files': true, 'the header sorted': true, Export: true });
});

scenario('a SQL file with lone carriage returns shows the same lines in text area, mirror and gutter', async (app) => {
    const file = path.join(app.dirs.files, 'old-mac.sql');
    fs.writeFileSync(file, 'SELECT 1 AS a,\r2 AS b -- two\rFROM range(1)\r');
    await openSqlFile(app, file);
    const shown = await app.inRoot(`
        const area = root.querySelector('.editor textarea');
        const mirror = root.querySelector('.code > pre');
        const spans = [...mirror.querySelectorAll('span')];
        return { area: area.value, mirror: mirror.textContent, gutter: root.querySelectorAll('.gutter > div').length,
                 // The third line's tokens lie two line heights below the first line's.
                 below: spans.find((s) => s.textContent === 'range').getBoundingClientRect().top - spans[0].getBoundingClientRect().top,
                 areaHeight: area.scrollHeight, mirrorHeight: mirror.scrollHeight };`);
    assert.equal(shown.area, 'SELECT 1 AS a,\n2 AS b -- two\nFROM range(1)\n');
    assert.equal(shown.mirror, `${shown.area}\n`);
    assert.equal(shown.gutter, 4);
    assert.equal(shown.below, 2 * 24);
    assert.equal(shown.mirrorHeight, shown.areaHeight);

    // The comment ends at its line: the next line runs as SQL.
    await app.click('Run');
    await app.waitStatus('Query complete');

    // A file with CR LF line ends saves back byte for byte while it is not edited.
    const windows = path.join(app.dirs.files, 'windows.sql');
    const text = 'SELECT 1 AS a\r\nFROM range(1)\r\n';
    fs.writeFileSync(windows, text);
    await openSqlFile(app, windows);
    assert.equal(await app.inRoot('return root.querySelectorAll(".gutter > div").length;'), 3);
    const copy = path.join(app.dirs.files, 'copy.sql');
    await openLibrary(app);
    app.answer([copy]);
    await dialogClick(app, 'Save .sql');
    await dialogClosed(app);
    await app.waitStatus('SQL file saved');
    assert.deepEqual(fs.readFileSync(copy), Buffer.from(text));
});

// The empty results area at the window's present size: the tile's size, and each line's height and
// how much of it is in view once the area is scrolled to bring it to the top, against as much as the
// area can show.
const emptyArea = (app) =>
    app.inRoot(`
        const empty = root.querySelector('.empty');
        const view = () => {
          const box = empty.getBoundingClientRect();
          return { top: box.top + empty.clientTop, bottom: box.top + empty.clientTop + empty.clientHeight };
        };
        const lines = [...empty.children].map((line) => {
          empty.scrollTop = 0;
          empty.scrollTop = line.getBoundingClientRect().top - view().top;
          const box = line.getBoundingClientRect();
          const { top, bottom } = view();
          return { line: line.className || line.textContent.trim(), height: box.height,
                   shown: Math.min(box.bottom, bottom) - Math.max(box.top, top),
                   room: Math.min(box.height, empty.clientHeight) };
        });
        empty.scrollTop = 0;
        const tile = empty.querySelector('.symbol').getBoundingClientRect();
        const kids = [...empty.children].map((k) => k.getBoundingClientRect());
        const box = empty.getBoundingClientRect();
        return { client: empty.clientHeight, tile: [tile.width, tile.height], lines,
                 margins: [kids[0].top - box.top, box.bottom - kids.at(-1).bottom] };`);

scenario('in a short window the empty results area scrolls instead of squashing or clipping', async (app) => {
    const { id } = await app.window();
    const resize = async (height) => {
        await run('xdotool', ['windowsize', id, '640', String(height)]);
        await waitFor(
            () =>
                app.js('return window.innerWidth === 640 && Math.abs(window.innerHeight - arguments[0]) < 60;', height),
            { what: `the window at 640 × ${height}` },
        );
    };
    // The same state in a tall and a short window: every line keeps its height, and scrolling
    // brings each one into view as far as the area can show it.
    const check = async (state) => {
        await resize(1000);
        const tall = await emptyArea(app);
        assert.ok(Math.abs(tall.margins[0] - tall.margins[1]) <= 2, `${state}: centred (${JSON.stringify(tall)})`);
        await resize(500);
        const short = await emptyArea(app);
        const shown = JSON.stringify(short);
        assert.deepEqual(short.tile, [54, 54], `${state}: the tile (${shown})`);
        assert.ok(short.client > 0, `${state}: the area shows something (${shown})`);
        assert.deepEqual(
            short.lines.map((l) => l.height),
            tall.lines.map((l) => l.height),
            `${state}: no line shrinks (${shown})`,
        );
        for (const line of short.lines) {
            assert.ok(line.shown >= line.room - 1, `${state}: ${line.line} scrolls into view (${shown})`);
        }
    };

    await check('no tables');
    assert.deepEqual(
        (await emptyArea(app)).lines.map((l) => l.line),
        ['symbol', 'Drop local files here', 'CSV, TSV, JSON, NDJSON, JSONL, Parquet', 'Try sample orders'],
    );

    // Tables, and a failure of several lines taking most of the main column's height.
    await setSql(app, `SELECT ${Array.from({ length: 12 }, (_, i) => `no_such_${i}`).join(',\n  ')}`);
    app.answer([writeCsv(app.dirs.files, 'people.csv', 3)]);
    await app.click('Open files');
    await app.waitStatus('Files loaded');
    await app.click('Run');
    await app.waitStatus('Action failed');
    await check('an error line');
    assert.deepEqual(
        (await emptyArea(app)).lines.map((l) => l.line),
        ['symbol', 'Run a query to see results'],
    );
});
