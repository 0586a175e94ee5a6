// The user-visible speed of the application, measured in one run on this machine:
//
// - fetch_rows through the real bridge from the page (JS -> C++ -> DuckDB -> JS) for a page of
//   100 x 20 cells and for the widest page (128 columns x 512 characters), against the engine's
//   own page time on the same result;
// - run_query through the bridge against the engine's own run of the same query;
// - frame times of the grid while it scrolls steadily over a 10,000,000-row result, and the time
//   until rows are painted after a jump to the end;
// - start to interactive page, and the back end's resident memory idle and after the 10M-row query.
//
// Not a test: it prints the figures (p50/p95 in ms) and their ratios, and with --write updates
// docs/performance.md. Run it with e2e/bench/run (a private X server and session bus).

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { App, makeHome, run, sourceDir, toolDir } from '../lib/harness.mjs';

const WRITE = process.argv.includes('--write');
const LIMITS = { memory: 512, threads: 2 };

function percentile(values, p) {
    const sorted = [...values].sort((a, b) => a - b);
    const index = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
    return sorted[index];
}

const summary = (values) => ({ p50: percentile(values, 50), p95: percentile(values, 95), max: Math.max(...values), n: values.length });
const ms = (value) => `${value.toFixed(2)} ms`;

// A fixed, spread-out sequence of page offsets over a result of `total` rows.
function offsets(total, count) {
    const out = [];
    let x = 12345;
    for (let i = 0; i < count; i += 1) {
        x = (x * 1103515245 + 12345) % 2147483648;
        out.push(x % (total - 100));
    }
    return out;
}

const narrowSql = `SELECT ${Array.from({ length: 20 }, (_, k) => `i + ${k} AS c${k}`).join(', ')} FROM range(200000) t(i)`;
const wideSql = `SELECT ${Array.from({ length: 128 }, (_, k) => `repeat(chr(97 + ((i + ${k}) % 26)::INT), 600) AS c${k}`).join(', ')} FROM range(2000) t(i)`;
const runSql = "SELECT i, i % 97 AS bucket, 'row ' || i AS label FROM range(2000000) t(i)";
const bigSql = "SELECT i AS n, 'row ' || i AS label, i * 0.5 AS half FROM range(10000000) t(i)";

const workload = {
    limits: LIMITS,
    pages: [
        { name: 'narrow', sql: narrowSql, offsets: offsets(200000, 300) },
        { name: 'wide', sql: wideSql, offsets: offsets(2000, 150) },
    ],
    runs: [{ name: 'run', sql: runSql, repeat: 15 }],
};

function rss(pid) {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(status.match(/VmRSS:\s+(\d+) kB/)[1]) / 1024;
}

function machine() {
    const cpu = fs.readFileSync('/proc/cpuinfo', 'utf8').match(/model name\s*:\s*(.+)/)?.[1] ?? 'unknown CPU';
    const release = fs.readFileSync('/etc/os-release', 'utf8').match(/PRETTY_NAME="(.+)"/)?.[1] ?? os.type();
    let webkit = 'unknown';
    try {
        webkit = execFileSync('pkg-config', ['--modversion', 'webkit2gtk-4.1']).toString().trim();
    } catch {
        // not installed as a development package
    }
    return {
        cpu,
        cores: os.cpus().length,
        memory: `${Math.round(os.totalmem() / 2 ** 30)} GiB`,
        os: `${release}, Linux ${os.release()}`,
        webkit,
        display: 'Xvfb (software rendering)',
    };
}

// Calls one command through the page's bridge `count` times and answers the time of each call as
// the page sees it (performance.now() around the awaited invoke).
async function bridgeTimes(app, command, argsList) {
    return app.driver.executeAsyncScript(
        `const [command, argsList, done] = arguments;
         (async () => {
           const bridge = window.__KORVELLE_BRIDGE__;
           const times = [];
           const parse = [];
           let bytes = 0;
           for (const args of argsList) {
             const start = performance.now();
             const answer = await bridge.invoke(command, JSON.stringify(args));
             const arrived = performance.now();
             const value = JSON.parse(answer);
             const end = performance.now();
             times.push(end - start);
             parse.push(end - arrived);
             bytes += answer.length;
             if (value === undefined) throw new Error('no answer');
           }
           return { times, parse, bytes };
         })().then(done, (e) => done({ error: String(e && e.message || e) }));`,
        command,
        argsList,
    );
}

async function invoke(app, command, args) {
    const out = await bridgeTimes(app, command, [args]);
    if (out.error) throw new Error(`${command}: ${out.error}`);
    return out.times[0];
}

async function main() {
    const report = { machine: machine(), date: new Date().toISOString().slice(0, 10) };
    console.log(`machine: ${JSON.stringify(report.machine)}`);

    // The engine's own times, measured first so that the application's run has the machine alone.
    const workloadFile = path.join(os.tmpdir(), `korvelle-bench-${process.pid}.json`);
    fs.writeFileSync(workloadFile, JSON.stringify(workload));
    const engine = JSON.parse(await run(path.join(toolDir, 'korvelle-e2e-engine-times'), [workloadFile], { timeout: 600000 }));
    fs.rmSync(workloadFile);

    const dirs = makeHome('korvelle-bench-');
    const app = new App(dirs, {});
    try {
        // Start to interactive: process start until the page has mounted and is idle.
        const starts = [];
        for (let i = 0; i < 5; i += 1) {
            await app.start();
            await app.waitIdle();
            starts.push(performance.now() - app.startedAt);
            if (i < 4) await app.quit();
        }
        report.start = summary(starts);
        await sleep(1000);
        report.rssIdle = rss(app.process.pid);

        // Bridge round trips. Ids far above the page's own run numbers.
        const bridge = {};
        for (const item of workload.pages) {
            await invoke(app, 'run_query', { sql: item.sql, id: 900000 + item.offsets.length });
            const out = await bridgeTimes(app, 'fetch_rows', item.offsets.map((offset) => ({ offset })));
            if (out.error) throw new Error(out.error);
            bridge[item.name] = { times: out.times, parse: out.parse, bytes: out.bytes / out.times.length };
        }
        const runItem = workload.runs[0];
        const runTimes = [];
        for (let i = 0; i < runItem.repeat; i += 1) runTimes.push(await invoke(app, 'run_query', { sql: runItem.sql, id: 910000 + i }));

        report.pages = {};
        for (const item of workload.pages) {
            const viaBridge = summary(bridge[item.name].times);
            const own = summary(engine.pages[item.name].page);
            report.pages[item.name] = {
                bridge: viaBridge,
                parse: summary(bridge[item.name].parse),
                engine: own,
                encode: summary(engine.pages[item.name].encode),
                text: summary(engine.pages[item.name].text),
                bytes: bridge[item.name].bytes,
                ratio: viaBridge.p50 / own.p50,
            };
        }
        const ownRun = summary(engine.runs.run);
        const bridgeRun = summary(runTimes);
        report.run = { bridge: bridgeRun, engine: ownRun, ratio: bridgeRun.p50 / ownRun.p50, limit: 1.1 * ownRun.p50 + 5 };

        // The grid over 10M rows, driven through the page as a user would: Run, then scroll.
        await app.inRoot(
            `const area = root.querySelector('.editor textarea');
             area.value = arguments[0];
             area.dispatchEvent(new Event('input', { bubbles: true }));`,
            bigSql,
        );
        const bigStart = performance.now();
        await app.click('Run');
        await app.waitStatus('Query complete', 120000);
        report.bigRun = performance.now() - bigStart;
        await sleep(500);
        report.rssBig = rss(app.process.pid);

        // The page's own frame cadence on this display, with nothing moving.
        report.idleFrames = await app.driver.executeAsyncScript(
            `const done = arguments[arguments.length - 1];
             const frames = [];
             let last = null;
             function frame(now) {
               if (last !== null) frames.push(now - last);
               last = now;
               if (frames.length < 120) requestAnimationFrame(frame); else done(frames);
             }
             requestAnimationFrame(frame);`,
        );
        report.scroll = await app.driver.executeAsyncScript(
            `const done = arguments[arguments.length - 1];
             const root = document.querySelector('[data-korvelle]').shadowRoot;
             const grid = root.querySelector('.grid');
             const frames = [];
             let last = performance.now();
             let fetches = 0;
             let busy = false;
             const end = last + 4000;
             function frame(now) {
               frames.push(now - last);
               last = now;
               const loading = grid.getAttribute('aria-busy') === 'true';
               if (loading && !busy) fetches += 1;
               busy = loading;
               grid.scrollTop += 40;
               if (now < end) requestAnimationFrame(frame);
               else done({ frames: frames.slice(1), fetches, top: grid.scrollTop });
             }
             requestAnimationFrame((now) => { last = now; requestAnimationFrame(frame); });`,
        );
        // Jumps to the end (and back to the top between them): the time from the jump until the
        // frame after the last row is in the document.
        report.jumps = [];
        for (let i = 0; i < 7; i += 1) {
            for (const [where, row] of [
                ['top', 1],
                ['end', 10000000],
            ]) {
                const took = await app.driver.executeAsyncScript(
                    `const [where, row, done] = arguments;
                     const root = document.querySelector('[data-korvelle]').shadowRoot;
                     const grid = root.querySelector('.grid');
                     const start = performance.now();
                     grid.scrollTop = where === 'end' ? grid.scrollHeight : 0;
                     function check() {
                       const numbers = [...grid.querySelectorAll('tbody th')].map((th) => Number(th.textContent.replaceAll(',', '')));
                       if (numbers.includes(row) && grid.getAttribute('aria-busy') !== 'true') {
                         requestAnimationFrame(() => done(performance.now() - start));
                       } else if (performance.now() - start > 10000) {
                         done(-1);
                       } else {
                         requestAnimationFrame(check);
                       }
                     }
                     requestAnimationFrame(check);`,
                    where,
                    row,
                );
                if (where === 'end') report.jumps.push(took);
                await sleep(200);
            }
        }
        report.jump = summary(report.jumps);
        report.rssAfterScroll = rss(app.process.pid);
    } finally {
        await app.quit();
        fs.rmSync(dirs.root, { recursive: true, force: true });
    }

    print(report);
    if (WRITE) writeDoc(report);
}

function print(report) {
    const line = (label, value) => console.log(`${label.padEnd(44)} ${value}`);
    line('start to interactive page (p50 / max of 5)', `${ms(report.start.p50)} / ${ms(report.start.max)}  (target <= 1000 ms)`);
    for (const [name, page] of Object.entries(report.pages)) {
        line(`fetch_rows ${name} via bridge p50 / p95`, `${ms(page.bridge.p50)} / ${ms(page.bridge.p95)}  (${Math.round(page.bytes / 1024)} KiB a page, JSON.parse p50 ${ms(page.parse.p50)})`);
        line(`fetch_rows ${name} engine p50 / p95`, `${ms(page.engine.p50)} / ${ms(page.engine.p95)}  ratio ${page.ratio.toFixed(2)}x (JSON text p50 ${ms(page.encode.p50)})`);
        line(`fetch_rows ${name} engine as text p50 / p95`, `${ms(page.text.p50)} / ${ms(page.text.p95)}`);
    }
    line('run_query via bridge p50 / p95', `${ms(report.run.bridge.p50)} / ${ms(report.run.bridge.p95)}`);
    line('Session::run p50 / p95', `${ms(report.run.engine.p50)} / ${ms(report.run.engine.p95)}  ratio ${report.run.ratio.toFixed(3)}x (limit ${ms(report.run.limit)})`);
    const frames = summary(report.scroll.frames);
    const over = report.scroll.frames.filter((f) => f > 16.7).length;
    line('10M-row query through the page', ms(report.bigRun));
    const idle = summary(report.idleFrames);
    line('idle frame p50 / p95 / max (no scrolling)', `${ms(idle.p50)} / ${ms(idle.p95)} / ${ms(idle.max)}`);
    line('scroll frame p50 / p95 / max', `${ms(frames.p50)} / ${ms(frames.p95)} / ${ms(frames.max)}  (${over} of ${frames.n} over 16.7 ms, ${report.scroll.fetches} fetches)`);
    line('jump to the end, rows painted after p50 / max', `${ms(report.jump.p50)} / ${ms(report.jump.max)} (${report.jump.n} jumps)`);
    line('back-end RSS idle / after 10M rows / after scroll', `${report.rssIdle.toFixed(0)} / ${report.rssBig.toFixed(0)} / ${report.rssAfterScroll.toFixed(0)} MiB`);
}

function writeDoc(report) {
    const frames = summary(report.scroll.frames);
    const idle = summary(report.idleFrames);
    const over = report.scroll.frames.filter((f) => f > 16.7).length;
    const m = report.machine;
    const rows = [
        ['Start to interactive page (p50, max of 5 starts)', `${ms(report.start.p50)}, ${ms(report.start.max)}`, '≤ 1 s'],
        ['`fetch_rows` 100 × 20 cells through the bridge (p50 / p95)', `${ms(report.pages.narrow.bridge.p50)} / ${ms(report.pages.narrow.bridge.p95)}`, 'p95 ≤ 15 ms'],
        ['… the engine’s own page time (p50 / p95)', `${ms(report.pages.narrow.engine.p50)} / ${ms(report.pages.narrow.engine.p95)}`, ''],
        ['`fetch_rows` 128 × 512 characters through the bridge (p50 / p95)', `${ms(report.pages.wide.bridge.p50)} / ${ms(report.pages.wide.bridge.p95)}`, 'p95 ≤ 60 ms'],
        ['… the engine’s own page time (p50 / p95)', `${ms(report.pages.wide.engine.p50)} / ${ms(report.pages.wide.engine.p95)}`, ''],
        ['… making the answer’s JSON text in the back end (p50)', ms(report.pages.wide.encode.p50), ''],
        ['… the page read and written as its JSON text, as the back end answers it (p50 / p95)', `${ms(report.pages.wide.text.p50)} / ${ms(report.pages.wide.text.p95)}`, ''],
        ['… `JSON.parse` of the answer in the page (p50)', `${ms(report.pages.wide.parse.p50)} for ${Math.round(report.pages.wide.bytes / 1024)} KiB`, ''],
        ['`run_query` through the bridge (p50 / p95)', `${ms(report.run.bridge.p50)} / ${ms(report.run.bridge.p95)}`, `≤ 1.1 × engine + 5 ms = ${ms(report.run.limit)}`],
        ['… `Session::run` on the same query (p50 / p95)', `${ms(report.run.engine.p50)} / ${ms(report.run.engine.p95)}`, `ratio ${report.run.ratio.toFixed(3)}×`],
        ['10,000,000-row query run from the page', ms(report.bigRun), ''],
        ['Frame time of the idle page, nothing moving (p50 / p95 / max)', `${ms(idle.p50)} / ${ms(idle.p95)} / ${ms(idle.max)}`, ''],
        ['Grid frame time in steady scroll (p50 / p95 / max)', `${ms(frames.p50)} / ${ms(frames.p95)} / ${ms(frames.max)}; ${over} of ${frames.n} frames over 16.7 ms`, 'none over 16.7 ms'],
        ['Rows painted after a jump to the end (p50 / max of 7)', `${ms(report.jump.p50)} / ${ms(report.jump.max)}`, '≤ 100 ms'],
        ['Back-end RSS idle / after the 10M-row query / after scrolling', `${report.rssIdle.toFixed(0)} / ${report.rssBig.toFixed(0)} / ${report.rssAfterScroll.toFixed(0)} MiB`, ''],
    ];
    const text = `# Performance

Measured with \`e2e/bench/run\` (the real executable, driven through its web view by WebKitWebDriver,
every bridge figure timed inside the page around the awaited call) on ${report.date}.

Machine: ${m.cpu}, ${m.cores} cores, ${m.memory}; ${m.os}; WebKitGTK ${m.webkit}; ${m.display}.
Database limits of the session: ${LIMITS.memory} MB, ${LIMITS.threads} threads (the defaults).

| What | Measured | Target |
|---|---|---|
${rows.map((r) => `| ${r.join(' | ')} |`).join('\n')}

Workload: the narrow page is 100 rows of 20 BIGINT columns (\`SELECT i + 0 AS c0, … FROM range(200000)\`)
at 300 spread offsets; the wide page is 100 rows of 128 VARCHAR columns of 600 characters, cut to 512
by the engine, over 2,000 rows at 150 offsets; \`run_query\` runs
\`${runSql}\` 15 times; the grid scrolls 40 px per animation frame for 4 s over
\`${bigSql}\`.
`;
    const file = path.join(sourceDir, 'docs', 'performance.md');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    const notes = fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n## Notes')[1] : undefined;
    fs.writeFileSync(file, notes === undefined ? text : `${text}\n## Notes${notes}`);
    console.log(`wrote ${file}`);
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
