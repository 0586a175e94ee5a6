// What a user does in the window, as steps the tests share: open files, write and run SQL, read
// the explorer and the grid, use the tab bar's dialog.

import assert from 'node:assert/strict';

import { Key } from 'selenium-webdriver';

import { waitFor } from './harness.mjs';

// Opens files through the header's "Open files" button, the open dialog answering `paths`.
export async function openFiles(app, paths, { status = 'Files loaded' } = {}) {
    app.answer(paths);
    await app.click('Open files');
    if (status) await app.waitStatus(status);
}

// The schema explorer as the user reads it: one entry per table with its kind, row-count text and
// columns (name and type).
export function explorer(app) {
    return app.inRoot(`
        return [...root.querySelectorAll('aside .dataset')].map((entry) => ({
          name: entry.querySelector('.table-name strong').textContent.trim(),
          kind: entry.querySelector('.table-name small').textContent.trim(),
          count: entry.querySelector('.actions > span').textContent.trim(),
          columns: [...entry.querySelectorAll('.column')].map((c) => [
            c.querySelector('span').textContent.trim(), c.querySelector('small').textContent.trim()]),
        }));`);
}

export function editorText(app) {
    return app.inRoot('return root.querySelector(".editor textarea").value;');
}

// Replaces the editor's text the way typing does (an input event on the text area).
export async function setSql(app, sql) {
    await app.inRoot(
        `const area = root.querySelector('.editor textarea');
         area.focus();
         area.value = arguments[0];
         area.dispatchEvent(new Event('input', { bubbles: true }));`,
        sql,
    );
    await app.until('return root.querySelector(".editor textarea").value === args[0];', { args: [sql] });
}

// Types into the editor with real key presses.
export async function typeSql(app, text) {
    const area = await app.$('.editor textarea');
    await area.click();
    await area.sendKeys(text);
}

export async function pressShortcut(app, key, ...modifiers) {
    const mods = modifiers.length ? modifiers : [Key.CONTROL];
    let actions = app.driver.actions();
    for (const mod of mods) actions = actions.keyDown(mod);
    actions = actions.sendKeys(key);
    for (const mod of [...mods].reverse()) actions = actions.keyUp(mod);
    await actions.perform();
}

// Runs the editor's text with the Run button and waits for the run to end with `status`.
export async function runSql(app, sql, { status = 'Query complete', timeout = 30000 } = {}) {
    await setSql(app, sql);
    await app.click('Run');
    await app.waitStatus(status, timeout);
}

// The grid as shown: column names, the rendered rows (row number and cells) and the spacers.
export function grid(app) {
    return app.inRoot(`
        const grid = root.querySelector('.grid');
        if (!grid) return null;
        const body = grid.querySelector('tbody');
        return {
          columns: [...grid.querySelectorAll('thead th[scope=col] button span')].map((s) => s.textContent),
          sort: [...grid.querySelectorAll('thead th[aria-sort]')].map((th) => th.getAttribute('aria-sort')),
          rows: [...body.querySelectorAll('tr')].map((tr) => ({
            n: Number(tr.querySelector('th').textContent.replaceAll(',', '')),
            cells: [...tr.querySelectorAll('td')].map((td) =>
              td.classList.contains('null') ? null : td.textContent),
          })),
          scrollTop: grid.scrollTop,
          scrollHeight: grid.scrollHeight,
          clientHeight: grid.clientHeight,
          busy: grid.getAttribute('aria-busy') === 'true',
          before: body.style.getPropertyValue('--before'),
          after: body.style.getPropertyValue('--after'),
          empty: grid.querySelector('p')?.textContent ?? null,
        };`);
}

// The rows visible in the grid's view port below its sticky header, with their numbers and cells.
export function visibleRows(app) {
    return app.inRoot(`
        const grid = root.querySelector('.grid');
        const view = grid.getBoundingClientRect();
        // The header cells are sticky; the header row itself keeps its place at the top of the table.
        const head = grid.querySelector('thead th').getBoundingClientRect();
        return [...grid.querySelectorAll('tbody tr')]
          .filter((tr) => {
            const box = tr.getBoundingClientRect();
            return box.bottom > head.bottom + 1 && box.top < view.bottom - 1;
          })
          .map((tr) => ({
            n: Number(tr.querySelector('th').textContent.replaceAll(',', '')),
            cells: [...tr.querySelectorAll('td')].map((td) => td.textContent),
          }));`);
}

export function stats(app) {
    return app.inRoot(
        'return [...root.querySelectorAll(".stats > span")].slice(0, 2).map((s) => s.textContent.trim());',
    );
}

// Scrolls the grid to a position (a fraction of its scroll range, or 'end') and waits until the
// rows in view are settled (no fetch in flight, no further change).
export async function scrollGrid(app, where) {
    await app.inRoot(
        `const grid = root.querySelector('.grid');
         const max = grid.scrollHeight - grid.clientHeight;
         grid.scrollTop = arguments[0] === 'end' ? max : Math.round(max * arguments[0]);`,
        where,
    );
    let previous = '';
    return waitFor(
        async () => {
            const state = await grid(app);
            if (state.busy) return false;
            const rows = await visibleRows(app);
            const key = JSON.stringify(rows.map((r) => r.n));
            const settled = rows.length > 0 && key === previous;
            previous = key;
            return settled ? rows : false;
        },
        { timeout: 15000, interval: 150, what: `the grid to settle at ${where}` },
    );
}

// Opens the tab bar's dialog in one of its views.
export async function openLibrary(app) {
    await app.click('Library');
    await app.until('return root.querySelector("dialog.library[open]")?.getAttribute("aria-label") === "Library";');
    await dialogIdle(app);
}

// Opens a SQL file through the Library dialog's "Open .sql", as the user does, and waits until it
// is in a tab.
export async function openSqlFile(app, file) {
    await openLibrary(app);
    app.answer([file]);
    await dialogClick(app, 'Open .sql');
    await dialogClosed(app);
    await app.waitStatus('Query opened');
}

export async function dialogIdle(app) {
    await app.until(
        'const d = root.querySelector("dialog[open]"); return !d || !d.querySelector("fieldset").disabled;',
        {
            what: 'the dialog to finish its step',
            timeout: 20000,
        },
    );
}

export function dialogError(app) {
    return app.inRoot('return root.querySelector("dialog[open] .error[role=alert]")?.textContent ?? "";');
}

export async function dialogClosed(app) {
    await app.until('return !root.querySelector("dialog[open]");', { what: 'the dialog to close', timeout: 20000 });
}

// Clicks a button inside the open dialog by its text or accessible label.
export function dialogClick(app, label) {
    return app.click(label, { selector: 'dialog[open] button' });
}

export function tabs(app) {
    return app.inRoot(`
        return [...root.querySelectorAll('[role=tablist] [role=tab]')].map((tab) => ({
          title: tab.textContent.trim(), selected: tab.getAttribute('aria-selected') === 'true' }));`);
}

export async function expectError(app, predicate, what) {
    const text = await waitFor(() => app.error(), { what: `an error line (${what})` });
    assert.ok(predicate(text), `error line "${text}" is not ${what}`);
    return text;
}
