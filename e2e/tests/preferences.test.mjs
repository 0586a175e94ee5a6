// What the page keeps in browser storage across runs: the preferences (also the database limits
// sent at start), the query history in its three modes, and the editor height set by the divider.

import assert from 'node:assert/strict';

import { Key, Origin } from 'selenium-webdriver';

import { scenario, waitFor } from '../lib/harness.mjs';
import { dialogClick, dialogClosed, grid, runSql, tabs, editorText } from '../lib/flows.mjs';

const storage = (app, key) => app.js('return localStorage.getItem(arguments[0]);', key);

// DuckDB's own view of the session's limits.
async function limits(app) {
    await runSql(app, "SELECT current_setting('threads') AS threads, current_setting('memory_limit') AS memory");
    const [threads, memory] = (await grid(app)).rows[0].cells;
    const [, amount, unit] = memory.match(/^([\d.]+) (\w+)$/);
    const bytes = Number(amount) * { KiB: 2 ** 10, MiB: 2 ** 20, GiB: 2 ** 30, KB: 1e3, MB: 1e6, GB: 1e9 }[unit];
    return { threads: Number(threads), megabytes: bytes / 1e6, mebibytes: bytes / 2 ** 20 };
}

const near = (value, target) => Math.abs(value - target) / target < 0.01;

async function setField(app, label, value) {
    await app.inRoot(
        `const [label, value] = arguments;
         const field = [...root.querySelectorAll('dialog[open] label')].find((l) =>
           l.querySelector('span').textContent.startsWith(label)).querySelector('input, select');
         if (field.type === 'checkbox') field.checked = value; else field.value = String(value);
         field.dispatchEvent(new Event(field.type === 'checkbox' || field.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`,
        label,
        value,
    );
}

function formValues(app) {
    return app.inRoot(`
        return Object.fromEntries([...root.querySelectorAll('dialog[open] label')].map((l) => {
          const field = l.querySelector('input, select');
          return [l.querySelector('span').textContent, field.type === 'checkbox' ? field.checked : field.value];
        }));`);
}

scenario('preferences apply at once, survive a restart, and the limits reach the next run', async (app) => {
    // A first run uses the defaults, and the database got them through configure.
    const first = await limits(app);
    assert.equal(first.threads, 2);
    assert.ok(near(first.megabytes, 512) || near(first.mebibytes, 512), `memory ${JSON.stringify(first)}`);
    assert.equal(await storage(app, 'korvelle.preferences.v1'), null);

    await app.click('Preferences');
    await app.until('return !!root.querySelector("dialog[open] form");');
    assert.deepEqual(await formValues(app), {
        Appearance: 'System',
        'Editor font size (px)': '14',
        'Editor height (26%)': '26',
        'Remember recent file paths': false,
        'Memory limit (MB)': '512',
        'Worker threads': '2',
    });
    await setField(app, 'Appearance', 'Dark');
    await setField(app, 'Editor font size (px)', 18);
    await setField(app, 'Editor height', 30);
    await setField(app, 'Memory limit (MB)', 256);
    await setField(app, 'Worker threads', 3);
    await dialogClick(app, 'Apply preferences');
    await dialogClosed(app);
    await app.waitStatus('Preferences saved');

    const root = () =>
        app.inRoot(`const k = root.querySelector('.korvelle');
            return { dark: k.classList.contains('dark'), size: k.style.getPropertyValue('--editor-size'),
                     height: k.style.getPropertyValue('--editor-height') };`);
    assert.deepEqual(await root(), { dark: true, size: '18px', height: '30vh' });
    assert.equal(
        await storage(app, 'korvelle.preferences.v1'),
        '{"theme":"Dark","font":18,"height":30,"memory":256,"threads":3,"remember":false}',
    );
    // The running session keeps the limits it was built with.
    assert.equal((await limits(app)).threads, 2);

    await app.restart();
    console.log('DEBUG', await storage(app, 'korvelle.preferences.v1'), app.dirs.root);
    assert.deepEqual(await root(), { dark: true, size: '18px', height: '30vh' });
    const next = await limits(app);
    assert.equal(next.threads, 3);
    assert.ok(near(next.megabytes, 256) || near(next.mebibytes, 256), `memory ${JSON.stringify(next)}`);

    // A value out of range is stopped by the form itself: nothing changes.
    await app.click('Preferences');
    await app.until('return !!root.querySelector("dialog[open] form");');
    await setField(app, 'Worker threads', 17);
    await dialogClick(app, 'Apply preferences');
    assert.equal(
        await app.inRoot('return root.querySelector("dialog.library[open]")?.getAttribute("aria-label");'),
        'Preferences',
        'the dialog stays open',
    );
    assert.match(await storage(app, 'korvelle.preferences.v1'), /"threads":3/);
});

scenario('query history is kept for the session, on this device, or not at all', async (app) => {
    const openHistory = async () => {
        await app.inRoot('root.querySelector("details.history").open = true;');
        return app.inRoot(`
            const list = root.querySelector('.history-list');
            return { mode: list.querySelector('select').value,
                     entries: [...list.querySelectorAll('button.entry')].map((b) => b.textContent),
                     note: list.querySelector(':scope > p:not([role])')?.textContent ?? null };`);
    };
    const setMode = (mode) =>
        app.inRoot(
            `const select = root.querySelector('.history-list select');
             select.value = arguments[0];
             select.dispatchEvent(new Event('change', { bubbles: true }));`,
            mode,
        );

    assert.deepEqual(await openHistory(), { mode: 'session', entries: [], note: 'No queries yet.' });
    await runSql(app, 'SELECT 1 AS one');
    await runSql(app, 'SELECT 2 AS two');
    await runSql(app, '  SELECT 1 AS one  ');
    await runSql(app, 'SELEC broken', { status: 'Action failed' });
    assert.deepEqual((await openHistory()).entries, ['SELECT 1 AS one', 'SELECT 2 AS two']);
    assert.equal(await storage(app, 'korvelle.history.v1'), null, 'session history is not stored');

    // Kept on this device: stored now and read back by the next run.
    await setMode('local');
    assert.equal(await storage(app, 'korvelle.history.v1'), '["SELECT 1 AS one","SELECT 2 AS two"]');
    await app.restart();
    assert.deepEqual(await openHistory(), {
        mode: 'local',
        entries: ['SELECT 1 AS one', 'SELECT 2 AS two'],
        note: null,
    });

    // Choosing an entry loads it into a tab titled History; nothing runs.
    await app.click('SELECT 2 AS two', { selector: '.history-list button.entry' });
    await app.until('return root.querySelector("[role=tab][aria-selected=true]")?.textContent.trim() === "History";');
    assert.equal(await editorText(app), 'SELECT 2 AS two');
    assert.equal(await grid(app), null);
    assert.deepEqual(
        (await tabs(app)).map((t) => t.title),
        ['History'],
    );

    // Off: the list empties, "off" is stored, runs are not remembered, and that holds after a restart.
    await setMode('off');
    assert.deepEqual(await openHistory(), { mode: 'off', entries: [], note: 'History is disabled.' });
    assert.equal(await storage(app, 'korvelle.history.v1'), 'off');
    await runSql(app, 'SELECT 3 AS three');
    await app.restart();
    assert.deepEqual(await openHistory(), { mode: 'off', entries: [], note: 'History is disabled.' });
});

scenario('the divider sets the editor height by keyboard and by dragging, and keeps it', async (app) => {
    const state = () =>
        app.inRoot(`const d = root.querySelector('.divider');
            return { now: Number(d.getAttribute('aria-valuenow')),
                     editor: Math.round(root.querySelector('.editor').getBoundingClientRect().height) };`);
    const stored = async () => JSON.parse((await storage(app, 'korvelle.preferences.v1')) ?? 'null')?.height;
    const start = await state();
    assert.equal(start.now, 26);

    const divider = await app.$('.divider');
    await divider.sendKeys(Key.ARROW_DOWN, Key.ARROW_DOWN);
    await app.until('return root.querySelector(".divider").getAttribute("aria-valuenow") === "28";');
    assert.equal(await stored(), 28);
    const lower = await state();
    assert.ok(lower.editor > start.editor, `the editor grew from ${start.editor} to ${lower.editor} px`);

    // Dragged above the editor's top: the smallest height.
    const [x, y] = await app.inRoot(
        'const r = root.querySelector(".divider").getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];',
    );
    await app.driver
        .actions()
        .move({ x, y, origin: Origin.VIEWPORT })
        .press()
        .move({ x, y: y - 100, origin: Origin.VIEWPORT })
        .move({ x, y: 2, origin: Origin.VIEWPORT })
        .release()
        .perform();
    await waitFor(async () => (await state()).now === 16, { what: 'height 16' });
    await waitFor(async () => (await stored()) === 16, { what: 'the dragged height to be saved' });

    await app.restart();
    assert.equal((await state()).now, 16);
});
