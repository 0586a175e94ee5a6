// What the application makes outside its process (session folders with copies and spill, temporary
// files beside an export or a saved .sql file, the library's temporary file) never outlives it: a
// quit removes what is still being written, and what a killed run left goes at the next start.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { scenario, waitFor } from '../lib/harness.mjs';

// Every ".tmp…" the application may have made: in the temporary folder, beside destinations in
// the test's files folder, and in the application's data folder (the library's folder).
function leftovers(dirs) {
    const found = [];
    const scan = (dir, depth) => {
        let entries = [];
        try {
            entries = fs.readdirSync(dir, { withFileTypes: true });
        } catch {
            return;
        }
        for (const entry of entries) {
            const full = path.join(dir, entry.name);
            if (entry.name.startsWith('.tmp')) found.push(full);
            else if (entry.isDirectory() && depth > 0 && entry.name !== 'webkit') scan(full, depth - 1);
        }
    };
    scan(dirs.tmp, 0);
    scan(dirs.files, 0);
    scan(dirs.data, 2);
    return found.sort();
}

// Starts a call in the page without waiting for it.
function send(app, command, args) {
    return app.js(
        `window.__KORVELLE_BRIDGE__.invoke(arguments[0], arguments[1]).catch(() => {}); return true;`,
        command,
        JSON.stringify(args),
    );
}

const call = (app, command, args = {}) =>
    app.driver.executeAsyncScript(
        `const [command, args, done] = arguments;
         window.__KORVELLE_BRIDGE__.invoke(command, args).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: e.message }));`,
        command,
        JSON.stringify(args),
    );

// A result whose CSV export is several hundred megabytes.
const BIG = "SELECT i, repeat('x', 120) AS pad FROM range(4000000) t(i)";

scenario('SIGTERM during a large export leaves nothing beside the destination', { timeout: 120000 }, async (app) => {
    // Big enough that copying it beside the destination outlasts the second a quit waits.
    const huge = "SELECT i, repeat('x', 250) AS pad FROM range(10000000) t(i)";
    assert.equal((await call(app, 'run_query', { sql: huge, id: 1 })).ok, true);
    const destination = path.join(app.dirs.files, 'big.csv');
    app.answer([destination]);
    await send(app, 'export_result', { format: 'CSV' });
    // The copy beside the destination is being written.
    await waitFor(() => fs.readdirSync(app.dirs.files).some((name) => name.startsWith('.tmp')), {
        timeout: 60000,
        interval: 5,
        what: 'the export to start writing beside the destination',
    });
    process.kill(app.process.pid, 'SIGTERM'); // ends the run as closing the window does
    const ended = await app.exit;
    assert.deepEqual(ended, { code: 0, signal: null });
    assert.deepEqual(leftovers(app.dirs), []);
    // The export may have completed while the run ended; a destination that exists is whole.
    if (fs.existsSync(destination)) {
        assert.ok(fs.statSync(destination).size > 2_000_000_000, 'a complete export');
    }
});

scenario(
    'after kill -9 at random moments, the next start removes everything of the killed runs',
    { timeout: 300000 },
    async (app) => {
        const seen = new Set();
        const works = [
            async () => {
                await call(app, 'run_query', { sql: BIG, id: 1 });
                app.answer([path.join(app.dirs.files, `export-${Date.now()}.csv`)]);
                await send(app, 'export_result', { format: 'CSV' });
            },
            async () => {
                app.answer([path.join(app.dirs.files, `saved-${Date.now()}.sql`)]);
                await send(app, 'write_sql', { sql: 'SELECT 1;\n'.repeat(9000) });
            },
            async () => {
                for (let i = 0; i < 40; i++)
                    await send(app, 'save_query', { name: `q${i}`, sql: 'SELECT ' + 'x'.repeat(i * 1000) });
            },
            async () => {
                await call(app, 'load_sample', {});
                await send(app, 'run_query', { sql: 'SELECT * FROM range(30000000) ORDER BY random()', id: 2 });
            },
        ];
        for (let round = 0; round < 8; round++) {
            if (round > 0) await app.start();
            await works[round % works.length]();
            await sleep(Math.floor(Math.random() * 1500));
            for (const p of leftovers(app.dirs)) seen.add(p);
            process.kill(-app.process.pid, 'SIGKILL');
            await app.exit;
            await app.quit();
        }
        assert.ok(seen.size > 0, 'the killed runs left something to clean up');

        await app.start();
        // Start-up cleans before the window opens; give the page a moment to settle anyway.
        await sleep(500);
        const left = [...seen].filter((p) => fs.existsSync(p));
        assert.deepEqual(left, [], `left of ${seen.size} things the killed runs made`);
        console.log(`kill -9: ${seen.size} leftovers of 8 killed runs, ${left.length} remain after the next start`);
        const runs = fs.readdirSync(path.join(app.dirs.data, 'app.korvelle.Korvelle', 'runs'));
        assert.equal(runs.length, 1, `only the live run's journal: ${runs}`);
    },
);
