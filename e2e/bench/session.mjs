// A long session at the window, as a user spends it: data files opened, queries run, the grid
// sorted and scrolled, pages of 128 wide columns, tabs opened, typed in and closed, over and over
// for --minutes (default 10). It counts the ends of the page's web process (each one a crash that
// the shell answered by loading the page again) and checks after each that the page came back
// with its tabs. Meant to run while the machine is loaded (a parallel build, say), to show whether
// the web view holds up there. Not a test: it prints what happened. Run with e2e/bench/run-session.

import fs from 'node:fs';
import os from 'node:os';
import { setTimeout as sleep } from 'node:timers/promises';

import { App, makeHome, waitFor, webProcess } from '../lib/harness.mjs';
import { writeCsv, writeParquet } from '../lib/fixtures.mjs';
import {
    dialogClick,
    dialogClosed,
    grid,
    openFiles,
    pressShortcut,
    runSql,
    scrollGrid,
    tabs,
    typeSql,
} from '../lib/flows.mjs';
import { median } from './figures.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const at = args.indexOf(name);
    return at === -1 ? fallback : args[at + 1];
};
const MINUTES = Number(option('--minutes', 10));

const BIG_SQL = "SELECT i AS n, i % 97 AS bucket, 'row ' || i AS label, i * 0.5 AS half FROM range(1000000) t(i)";
const WIDE_SQL = `SELECT ${Array.from({ length: 128 }, (_, k) => `repeat(chr(97 + ((i + ${k}) % 26)::INT), 600) AS c${k}`).join(', ')} FROM range(2000) t(i)`;

// Sorts the grid by its column `index` (descending after the second click) and waits for the page.
async function sortBy(app, index) {
    await app.inRoot('root.querySelectorAll(".grid thead th[scope=col] button")[arguments[0]].click();', index);
    await waitFor(async () => !(await grid(app))?.busy, { timeout: 30000, what: 'the sorted page' });
}

async function cycle(app, n, files) {
    await pressShortcut(app, 't');
    await openFiles(app, [files[n % files.length]]);
    await sortBy(app, 1);
    await sortBy(app, 1);
    await runSql(app, BIG_SQL, { timeout: 60000 });
    for (const where of [0.25, 0.6, 'end', 0.1, 0]) await scrollGrid(app, where);
    await sortBy(app, 2);
    await scrollGrid(app, 0.5);
    await runSql(app, WIDE_SQL, { timeout: 60000 });
    for (const where of [0.3, 'end', 0]) await scrollGrid(app, where);
    await app.inRoot('const g = root.querySelector(".grid"); g.scrollLeft = g.scrollWidth;');
    await scrollGrid(app, 0.7);
    await typeSql(app, ' -- looked at');
    // Up to six tabs stay open; then the oldest ones go, with the confirmation a tab with text asks.
    while ((await tabs(app)).length > 6) {
        await app.inRoot('root.querySelectorAll("[role=tablist] [role=tab]")[0].click();');
        await pressShortcut(app, 'w');
        await sleep(200);
        if (await app.inRoot('return !!root.querySelector("dialog[open]");')) {
            await dialogClick(app, 'Close tab');
            await dialogClosed(app);
        }
    }
}

async function main() {
    const dirs = makeHome('korvelle-session-');
    const files = [
        writeCsv(dirs.files, 'people.csv', 5000),
        await writeParquet(dirs.files, 'people.parquet', 300),
        writeCsv(dirs.files, 'Sales 2024.csv', 800),
    ];
    const app = new App(dirs, {});
    const crashes = [];
    const errors = [];
    const loads = [];
    let cycles = 0;
    try {
        await app.start();
        let web = webProcess(app.process.pid);
        const end = Date.now() + MINUTES * 60000;
        while (Date.now() < end) {
            try {
                await cycle(app, cycles, files);
                cycles += 1;
            } catch (error) {
                errors.push(`cycle ${cycles}: ${String(error?.message ?? error).split('\n')[0]}`);
            }
            loads.push(os.loadavg()[0]);
            const now = webProcess(app.process.pid);
            if (now !== web) {
                const before = await waitFor(() => webProcess(app.process.pid), {
                    timeout: 30000,
                    what: 'a web process',
                });
                await app.connect();
                await app.waitForMount();
                await app.waitIdle(60000);
                crashes.push({ cycle: cycles, at: new Date().toISOString(), tabs: (await tabs(app)).length });
                web = before;
            }
        }
    } finally {
        await app.quit();
    }
    const log = fs
        .readdirSync(dirs.logs)
        .filter((name) => name.startsWith('app-'))
        .map((name) => fs.readFileSync(`${dirs.logs}/${name}`, 'utf8'))
        .join('\n');
    console.log(
        JSON.stringify(
            {
                executable: process.env.KORVELLE_APP,
                minutes: MINUTES,
                cycles,
                crashes,
                reloads: log.match(/the page's web process (crashed|ran out of memory)/g)?.length ?? 0,
                errors,
                load: { median: median(loads), max: Math.max(...loads) },
            },
            null,
            1,
        ),
    );
    if (errors.length === 0) fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    else console.log(`folders kept in ${dirs.root}`);
}

await main();
