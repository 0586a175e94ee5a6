// The editor in the real web view: where the focus goes after the tab shortcuts and a run from the
// keyboard, SQL files with other line ends, and the empty results area of a short window.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { Key } from 'selenium-webdriver';

import { dialogClick, dialogClosed, editorText, openLibrary, pressShortcut, setSql, tabs } from '../lib/flows.mjs';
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

scenario('a SQL file with lone carriage returns shows the same lines in text area, mirror and gutter', async (app) => {
    const file = path.join(app.dirs.files, 'old-mac.sql');
    fs.writeFileSync(file, 'SELECT 1 AS a,\r2 AS b -- two\rFROM range(1)\r');
    await openLibrary(app);
    app.answer([file]);
    await dialogClick(app, 'Open .sql');
    await dialogClosed(app);
    await app.waitStatus('Query opened');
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
    await openLibrary(app);
    app.answer([windows]);
    await dialogClick(app, 'Open .sql');
    await dialogClosed(app);
    await app.waitStatus('Query opened');
    assert.equal(await app.inRoot('return root.querySelectorAll(".gutter > div").length;'), 3);
    const copy = path.join(app.dirs.files, 'copy.sql');
    await openLibrary(app);
    app.answer([copy]);
    await dialogClick(app, 'Save .sql');
    await dialogClosed(app);
    await app.waitStatus('SQL file saved');
    assert.deepEqual(fs.readFileSync(copy), Buffer.from(text));
});

scenario('in a short window the empty results area scrolls from the top instead of clipping', async (app) => {
    const { id } = await app.window();
    await run('xdotool', ['windowsize', id, '640', '500']);
    await waitFor(() => app.js('return window.innerWidth === 640 && window.innerHeight <= 500;'), {
        what: 'the window at 640 × 500',
    });
    // A failure of several lines takes most of the main column's height.
    await setSql(app, `SELECT ${Array.from({ length: 12 }, (_, i) => `no_such_${i}`).join(',\n  ')}`);
    await app.click('Run');
    await app.waitStatus('Action failed');
    const area = await app.inRoot(`
        const empty = root.querySelector('.empty');
        empty.scrollTop = 0;
        const box = empty.getBoundingClientRect();
        const first = empty.firstElementChild.getBoundingClientRect();
        return { height: box.height, scroll: empty.scrollHeight, client: empty.clientHeight,
                 above: box.top - first.top };`);
    assert.ok(area.scroll > area.client, `the content is taller than the area (${JSON.stringify(area)})`);
    assert.ok(area.above <= 0, `nothing lies above the area's top edge (${JSON.stringify(area)})`);

    // A tall window centres the content again.
    await run('xdotool', ['windowsize', id, '1180', '850']);
    await waitFor(() => app.js('return window.innerHeight > 700;'), { what: 'the tall window' });
    await app.click('Dismiss error');
    const centred = await app.inRoot(`
        const empty = root.querySelector('.empty').getBoundingClientRect();
        const kids = [...root.querySelector('.empty').children].map((k) => k.getBoundingClientRect());
        return { top: kids[0].top - empty.top, bottom: empty.bottom - kids.at(-1).bottom };`);
    assert.ok(Math.abs(centred.top - centred.bottom) <= 2, `centred (${JSON.stringify(centred)})`);
});
