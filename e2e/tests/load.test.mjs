// A burst of calls behind a long query, as a page gone wrong (or a script in it) could send: every
// call is answered, the back end's thread count stays bounded while they wait for the session,
// commands that need no session answer at once throughout, and the application lives on.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { scenario, waitFor } from '../lib/harness.mjs';

const BURST = 2000;
const HOLD_MS = 6000; // how long the query keeps the session before it is cancelled
const QUERY_ID = 4242;

function threads(pid) {
    try {
        const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
        return Number(/^Threads:\s+(\d+)/m.exec(status)[1]);
    } catch {
        return 0; // gone
    }
}

const percentile = (values, p) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};

scenario(
    '2,000 calls behind a long query: all answered, threads bounded, free commands at once',
    { timeout: 180000 },
    async (app) => {
        const pid = app.process.pid;
        const idle = threads(pid);
        await app.driver.executeAsyncScript(
            `const [burst, hold, id, done] = arguments;
         const bridge = window.__KORVELLE_BRIDGE__;
         const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
         const timed = async (command, args) => {
           const start = performance.now();
           try {
             await bridge.invoke(command, args);
             return { ms: performance.now() - start, ok: true };
           } catch (e) {
             return { ms: performance.now() - start, ok: false, text: String(e && e.message) };
           }
         };
         const load = window.__load = { done: false };
         (async () => {
           await bridge.invoke('load_sample', '{}');
           const query = timed('run_query', JSON.stringify({ sql: 'SELECT count(*) FROM range(100000000000)', id }));
           await sleep(500);
           const queued = [];
           for (let i = 0; i < burst; i++) {
             queued.push(i % 2 ? timed('fetch_rows', '{"offset":0}') : timed('tables', '{}'));
           }
           load.sent = true;
           // While they wait: the commands that take no session lock, one after another.
           const free = { library_index: [], configure: [], product_status: [], cancel_query: [] };
           const until = performance.now() + hold;
           while (performance.now() < until) {
             free.library_index.push((await timed('library_index', '{}')).ms);
             free.configure.push((await timed('configure', '{"limits":{"memory":512,"threads":2}}')).ms);
             free.product_status.push((await timed('product_status', '{}')).ms);
             free.cancel_query.push((await timed('cancel_query', '{"id":1}')).ms);
             await sleep(20);
           }
           // The page's way of cancelling: again until the run has ended.
           let ended = false;
           query.then(() => { ended = true; });
           const cancelledAt = performance.now();
           while (!ended) {
             await bridge.invoke('cancel_query', JSON.stringify({ id }));
             await sleep(50);
           }
           const run = await query;
           const answers = await Promise.all(queued);
           load.lastAnswerMs = performance.now() - cancelledAt;
           load.run = run;
           load.answered = answers.length;
           load.failed = answers.filter((a) => !a.ok).map((a) => a.text).filter((t, i, all) => all.indexOf(t) === i);
           load.queuedMs = answers.map((a) => a.ms);
           load.free = free;
           load.after = await timed('tables', '{}');
           load.done = true;
         })().catch((e) => { load.error = String(e && e.stack || e); load.done = true; });
         done(true);`,
            BURST,
            HOLD_MS,
            QUERY_ID,
        );

        // Sample the thread count until the page has every answer.
        let peak = 0;
        const samples = [];
        const result = await waitFor(
            async () => {
                if (app.process.exitCode !== null || app.process.signalCode !== null) {
                    throw new Error(
                        `the application ended (${app.process.exitCode ?? app.process.signalCode}) with ${peak} threads at most`,
                    );
                }
                const n = threads(pid);
                samples.push(n);
                peak = Math.max(peak, n);
                const load = await app.js('return window.__load && window.__load.done ? window.__load : null;');
                return load ?? false;
            },
            { timeout: 120000, interval: 100, what: 'every call of the burst answered' },
        );
        await sleep(200);
        assert.equal(result.error, undefined, result.error);
        assert.ok(app.process.exitCode === null && app.process.signalCode === null, 'the application is alive');

        assert.equal(result.answered, BURST);
        assert.equal(result.run.ok, false, 'the run was cancelled');
        assert.match(result.run.text, /INTERRUPT/i);
        assert.deepEqual(result.failed, ['Run a query first.'], 'only the pages of a result that is not there fail');
        assert.ok(result.after.ok, 'the session serves calls after the burst');

        const report = {
            idleThreads: idle,
            peakThreads: peak,
            lastAnswerAfterCancelMs: Math.round(result.lastAnswerMs),
            queuedMedianMs: Math.round(percentile(result.queuedMs, 50)),
            queuedMaxMs: Math.round(Math.max(...result.queuedMs)),
        };
        for (const [command, times] of Object.entries(result.free)) {
            report[`${command}P99Ms`] = Number(percentile(times, 99).toFixed(1));
            report[`${command}Calls`] = times.length;
        }
        console.log(`burst of ${BURST}: ${JSON.stringify(report)}`);

        assert.ok(peak - idle <= 48, `thread count grew from ${idle} to ${peak}`);
        for (const [command, times] of Object.entries(result.free)) {
            assert.ok(times.length >= 20, `${command} answered only ${times.length} times`);
            assert.ok(percentile(times, 99) < 50, `${command} p99 ${percentile(times, 99).toFixed(1)} ms`);
        }
    },
);
