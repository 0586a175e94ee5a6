// The page's web process ending abnormally (here: killed) does not leave a blank window and a
// query burning on: the query is interrupted, the page is loaded again and lists the tables the
// back end still holds, and its tabs are those of the lost page, to the last keystroke.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { scenario, waitFor, webProcess } from '../lib/harness.mjs';
import { editorText, explorer, openSqlFile, pressShortcut, tabs, typeSql } from '../lib/flows.mjs';

// CPU seconds the process has used so far (user and system, all its threads).
function cpuSeconds(pid) {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;
}

scenario('a crashed web process stops the running query and the page comes back with its tables', async (app) => {
    await app.click('Try sample orders');
    await app.waitStatus('Query complete');
    const sample = (await explorer(app)).map((entry) => entry.name);
    assert.deepEqual(sample, ['customers', 'orders']);

    // A query that runs until it is interrupted.
    await app.js(`window.__KORVELLE_BRIDGE__.invoke('run_query',
        JSON.stringify({ sql: 'select sum(i) from range(100000000000000) t(i)', id: 4242 }));`);
    await sleep(500);
    const pid = app.process.pid;
    const busy = cpuSeconds(pid);
    await sleep(1000);
    assert.ok(cpuSeconds(pid) - busy > 0.5, 'the query keeps the back end busy');

    const web = webProcess(pid);
    assert.ok(web, 'the web process of the window');
    process.kill(web, 'SIGKILL');

    // The page is loaded again in a new web process and lists the tables; the listing waits for
    // the session, so it shows that the query no longer holds it.
    await waitFor(() => ![null, web].includes(webProcess(pid)), { what: 'a new web process' });
    await app.connect();
    await app.waitForMount();
    await app.until('return root.querySelectorAll("aside .dataset").length === 2;', {
        what: 'the tables listed again',
    });
    assert.deepEqual(
        (await explorer(app)).map((entry) => entry.name),
        sample,
    );
    assert.equal(await app.status(), 'Ready');
    assert.equal(await app.error(), '');
    const idle = cpuSeconds(pid);
    await sleep(1000);
    assert.ok(cpuSeconds(pid) - idle < 0.3, `nothing runs on: ${cpuSeconds(pid) - idle} s of CPU in 1 s`);

    // The application works as before, and said once what happened.
    const answer = await app.invoke('run_query', { sql: 'select 42 as n', id: 1 });
    assert.deepEqual(answer.rows, [['42']]);
    const log = app.logs();
    assert.equal(log.match(/the page's web process crashed/g)?.length, 1, log);
});

// Every tab as the user sees it: title, whether it is the shown one, and its text (each tab shown
// in turn, then the one shown before again).
async function everyTab(app) {
    const shown = await tabs(app);
    const show = (index) =>
        app.inRoot('root.querySelectorAll("[role=tablist] [role=tab]")[arguments[0]].click();', index);
    const texts = [];
    for (let index = 0; index < shown.length; index += 1) {
        await show(index);
        await app.until(
            'return root.querySelectorAll("[role=tab]")[args[0]].getAttribute("aria-selected") === "true";',
            {
                args: [index],
            },
        );
        texts.push(await editorText(app));
    }
    await show(shown.findIndex((tab) => tab.selected));
    return shown.map((tab, index) => ({ ...tab, sql: texts[index] }));
}

// Whether any file under `folder` holds `text`.
function holds(folder, text) {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
        const file = path.join(folder, entry.name);
        if (entry.isDirectory() ? holds(file, text) : entry.isFile() && fs.readFileSync(file).includes(text))
            return true;
    }
    return false;
}

scenario('a crashed web process loses no typing: the page comes back with the same tabs', async (app) => {
    await typeSql(app, 'SELECT 1 AS one -- typed before the crash');
    // A tab from a SQL file, titled with its file name, then edited.
    await pressShortcut(app, 't');
    const report = path.join(app.dirs.files, 'Report Q1.SQL');
    fs.writeFileSync(report, 'SELECT 99 AS q1\n');
    await openSqlFile(app, report);
    await typeSql(app, ' -- changed');
    await pressShortcut(app, 't');
    await typeSql(app, 'SELECT 3 AS three -- é');
    // The middle tab is shown, and its last keys are typed right before the web process ends.
    await app.inRoot('root.querySelectorAll("[role=tablist] [role=tab]")[1].click();');
    await typeSql(app, ' ok');
    const web = webProcess(app.process.pid);
    assert.ok(web, 'the web process of the window');
    process.kill(web, 'SIGKILL');

    await waitFor(() => ![null, web].includes(webProcess(app.process.pid)), { what: 'a new web process' });
    await app.connect();
    await app.waitForMount();
    await app.waitIdle();
    const after = await everyTab(app);
    assert.deepEqual(
        after.map((tab) => tab.title),
        ['Query 1', 'Report Q1.SQL', 'Query 3'],
    );
    assert.deepEqual(
        after.map((tab) => tab.selected),
        [false, true, false],
    );
    const [first, second, third] = after.map((tab) => tab.sql);
    assert.equal(first, 'SELECT 1 AS one -- typed before the crash');
    assert.match(second, /^SELECT 99 AS q1\n/);
    assert.ok(second.includes(' -- changed') && second.endsWith(' ok'), second);
    assert.equal(third, 'SELECT 3 AS three -- é');
    // The numbering of new tabs goes on.
    await pressShortcut(app, 't');
    assert.equal((await tabs(app)).at(-1).title, 'Query 4');
    // Kept in the application's memory alone, never on disk.
    assert.equal(holds(app.dirs.root, 'typed before the crash'), false);
    assert.equal(app.logs().match(/the page's web process crashed/g)?.length, 1);
});
