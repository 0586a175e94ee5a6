// The user-visible speed of the application, measured in one run on this machine:
//
// - fetch_rows through the real bridge from the page (JS -> C++ -> DuckDB -> JS) for a page of
//   100 x 20 cells and for the widest page (128 columns x 512 characters), against the engine's
//   own page time on the same result;
// - run_query through the bridge against the engine's own run of the same query;
// - frame times of the grid while it scrolls steadily over a 10,000,000-row result, alternated
//   with a plain table of the same rows in the same window, and the time until rows are painted
//   after a jump to the end;
// - start to interactive page, and the back end's resident memory idle and after the 10M-row query.
//
// Not a test: it prints the figures (p50/p95 in ms) and their ratios, and with --write updates
// docs/performance.md. Run it with e2e/bench/run (a private X server and session bus).

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { App, makeHome, run, sourceDir, toolDir, webProcess } from '../lib/harness.mjs';
import { median, ms, offsets, percentile } from './figures.mjs';

const WRITE = process.argv.includes('--write');
const LIMITS = { memory: 512, threads: 2 };

const summary = (values) => ({
    p50: percentile(values, 50),
    p95: percentile(values, 95),
    max: Math.max(...values),
    n: values.length,
});

const narrowSql = `SELECT ${Array.from({ length: 20 }, (_, k) => `i + ${k} AS c${k}`).join(', ')} FROM range(200000) t(i)`;
const wideSql = `SELECT ${Array.from({ length: 128 }, (_, k) => `repeat(chr(97 + ((i + ${k}) % 26)::INT), 600) AS c${k}`).join(', ')} FROM range(2000) t(i)`;
const RUN_SQL = "SELECT i, i % 97 AS bucket, 'row ' || i AS label FROM range(2000000) t(i)";
const BIG_SQL = "SELECT i AS n, 'row ' || i AS label, i * 0.5 AS half FROM range(10000000) t(i)";

const workload = {
    limits: LIMITS,
    pages: [
        { name: 'narrow', sql: narrowSql, offsets: offsets(200000, 300) },
        { name: 'wide', sql: wideSql, offsets: offsets(2000, 150) },
    ],
    runs: [{ name: 'run', sql: RUN_SQL, repeat: 15 }],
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

// CPU time (ms) of one thread: the main thread of the web process runs the page's script, style,
// layout and the recording of its paint.
function threadCpu(pid, tid = pid) {
    const fields = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8').split(') ')[1].split(' ');
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / CLOCK_TICKS;
}
const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;

const SCROLL_ROUNDS = 7;
const SCROLL_FRAMES = 180;
const SCROLL_STEP = 40;

// Steady scrolling of the grid against a plain table of the same rows in the same place of the
// same window (a sibling of the grid with the same flex size, holding rows 1 to 400 of the same
// result and a spacer to the same height, without the page's framework or grid styles). Both are
// scrolled 40 px per animation frame from the top, in alternating order, SCROLL_ROUNDS times each.
// The page's clock has a resolution of 1 ms, so besides the frame times themselves each round
// answers its mean frame time over its whole span (finer by the number of frames) and the CPU
// time of the web process's main thread per frame.
async function scrollRounds(app) {
    const web = webProcess(app.process.pid);
    await app.driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         (async () => {
           const root = document.querySelector('[data-korvelle]').shadowRoot;
           const grid = root.querySelector('.grid');
           const rows = [];
           for (let offset = 0; offset < 400; offset += 100) {
             rows.push(...JSON.parse(await window.__KORVELLE_BRIDGE__.invoke('fetch_rows', JSON.stringify({ offset }))));
           }
           const plain = document.createElement('div');
           plain.id = 'bench-plain';
           plain.style.cssText = 'flex: 1; min-height: 0; overflow: auto; display: none';
           const table = document.createElement('table');
           const head = table.createTHead().insertRow();
           for (const name of ['#', ...[...grid.querySelectorAll('thead th')].slice(1).map((th) => th.textContent.trim())]) {
             head.appendChild(document.createElement('th')).textContent = name;
           }
           const body = table.createTBody();
           rows.forEach((row, index) => {
             const tr = body.insertRow();
             tr.style.height = '34px';
             tr.appendChild(document.createElement('th')).textContent = String(index + 1);
             for (const cell of row) tr.insertCell().textContent = cell ?? 'NULL';
           });
           const spacer = document.createElement('div');
           spacer.style.height = (grid.scrollHeight - 34 - rows.length * 34) + 'px';
           plain.append(table, spacer);
           grid.after(plain);
         })().then(() => done(null), (e) => done(String(e && e.message || e)));`,
    );
    const rounds = { grid: [], plain: [] };
    for (let round = 0; round < SCROLL_ROUNDS; round += 1) {
        for (const side of round % 2 === 0 ? ['grid', 'plain'] : ['plain', 'grid']) {
            await app.inRoot(
                `const grid = root.querySelector('.grid');
                 const plain = root.getElementById('bench-plain');
                 grid.scrollTop = 0;
                 plain.scrollTop = 0;
                 grid.style.display = arguments[0] === 'grid' ? '' : 'none';
                 plain.style.display = arguments[0] === 'plain' ? 'block' : 'none';`,
                side,
            );
            await sleep(500);
            const cpuBefore = web ? threadCpu(web) : 0;
            const out = await app.driver.executeAsyncScript(
                `const [side, count, step, done] = arguments;
                 const root = document.querySelector('[data-korvelle]').shadowRoot;
                 const el = side === 'grid' ? root.querySelector('.grid') : root.getElementById('bench-plain');
                 let fetches = 0;
                 const watch = new MutationObserver(() => { if (el.getAttribute('aria-busy') === 'true') fetches += 1; });
                 watch.observe(el, { attributes: true, attributeFilter: ['aria-busy'] });
                 const frames = [];
                 let first = 0;
                 let last = 0;
                 function frame(now) {
                   frames.push(now - last);
                   last = now;
                   if (frames.length < count) {
                     el.scrollTop += step;
                     requestAnimationFrame(frame);
                   } else {
                     watch.disconnect();
                     done({ frames, span: now - first, fetches, top: el.scrollTop });
                   }
                 }
                 requestAnimationFrame((now) => { first = last = now; el.scrollTop += step; requestAnimationFrame(frame); });`,
                side,
                SCROLL_FRAMES,
                SCROLL_STEP,
            );
            const cpu = web ? threadCpu(web) - cpuBefore : NaN;
            rounds[side].push({ ...out, mean: out.span / out.frames.length, main: cpu / out.frames.length });
        }
    }
    await app.inRoot(
        `root.getElementById('bench-plain').remove();
         const grid = root.querySelector('.grid');
         grid.style.display = '';
         grid.scrollTop = 0;`,
    );
    await sleep(300);
    const side = (list) => ({
        frames: list.flatMap((r) => r.frames),
        mean: median(list.map((r) => r.mean)),
        p50: median(list.map((r) => percentile(r.frames, 50))),
        p95: median(list.map((r) => percentile(r.frames, 95))),
        main: median(list.map((r) => r.main)),
        mainRange: [Math.min(...list.map((r) => r.main)), Math.max(...list.map((r) => r.main))],
        fetches: median(list.map((r) => r.fetches)),
        fetchRange: [Math.min(...list.map((r) => r.fetches)), Math.max(...list.map((r) => r.fetches))],
        means: list.map((r) => r.mean),
    });
    const grid = side(rounds.grid);
    const plain = side(rounds.plain);
    const spread = (values) => ({ median: median(values), min: Math.min(...values), max: Math.max(...values) });
    return {
        ...grid,
        plain,
        rounds: SCROLL_ROUNDS,
        // The mean frame is held to the display's 60 Hz clock on both sides while the main thread
        // keeps up, so the figures that can show a loss are the main thread's time a frame and the
        // window fetches a round; the ratios are of rounds taken next to each other.
        ratio: spread(rounds.grid.map((r, i) => r.mean / rounds.plain[i].mean)),
        mainRatio: spread(rounds.grid.map((r, i) => r.main / rounds.plain[i].main)),
    };
}

async function main() {
    const report = { machine: machine(), date: new Date().toISOString().slice(0, 10) };
    console.log(`machine: ${JSON.stringify(report.machine)}`);

    // The engine's own times, measured first so that the application's run has the machine alone.
    const workloadFile = path.join(os.tmpdir(), `korvelle-bench-${process.pid}.json`);
    fs.writeFileSync(workloadFile, JSON.stringify(workload));
    const engine = JSON.parse(
        await run(path.join(toolDir, 'korvelle-e2e-engine-times'), [workloadFile], { timeout: 600000 }),
    );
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
            const out = await bridgeTimes(
                app,
                'fetch_rows',
                item.offsets.map((offset) => ({ offset })),
            );
            if (out.error) throw new Error(out.error);
            bridge[item.name] = { times: out.times, parse: out.parse, bytes: out.bytes / out.times.length };
        }
        const runItem = workload.runs[0];
        const runTimes = [];
        for (let i = 0; i < runItem.repeat; i += 1)
            runTimes.push(await invoke(app, 'run_query', { sql: runItem.sql, id: 910000 + i }));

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
        report.run = {
            bridge: bridgeRun,
            engine: ownRun,
            ratio: bridgeRun.p50 / ownRun.p50,
            limit: 1.1 * ownRun.p50 + 5,
        };

        // The grid over 10M rows, driven through the page as a user would: Run, then scroll.
        await app.inRoot(
            `const area = root.querySelector('.editor textarea');
             area.value = arguments[0];
             area.dispatchEvent(new Event('input', { bubbles: true }));`,
            BIG_SQL,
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
        report.scroll = await scrollRounds(app);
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
    line(
        'start to interactive page (p50 / max of 5)',
        `${ms(report.start.p50)} / ${ms(report.start.max)}  (target <= 1000 ms)`,
    );
    for (const [name, page] of Object.entries(report.pages)) {
        line(
            `fetch_rows ${name} via bridge p50 / p95`,
            `${ms(page.bridge.p50)} / ${ms(page.bridge.p95)}  (${Math.round(page.bytes / 1024)} KiB a page, JSON.parse p50 ${ms(page.parse.p50)})`,
        );
        line(
            `fetch_rows ${name} engine p50 / p95`,
            `${ms(page.engine.p50)} / ${ms(page.engine.p95)}  ratio ${page.ratio.toFixed(2)}x (JSON text p50 ${ms(page.encode.p50)})`,
        );
        line(`fetch_rows ${name} engine as text p50 / p95`, `${ms(page.text.p50)} / ${ms(page.text.p95)}`);
    }
    line('run_query via bridge p50 / p95', `${ms(report.run.bridge.p50)} / ${ms(report.run.bridge.p95)}`);
    line(
        'Session::run p50 / p95',
        `${ms(report.run.engine.p50)} / ${ms(report.run.engine.p95)}  ratio ${report.run.ratio.toFixed(3)}x (limit ${ms(report.run.limit)})`,
    );
    const frames = summary(report.scroll.frames);
    const over = report.scroll.frames.filter((f) => f > 16.7).length;
    line('10M-row query through the page', ms(report.bigRun));
    const idle = summary(report.idleFrames);
    line('idle frame p50 / p95 / max (no scrolling)', `${ms(idle.p50)} / ${ms(idle.p95)} / ${ms(idle.max)}`);
    const scroll = report.scroll;
    line(
        'scroll frame p50 / p95 / max',
        `${ms(frames.p50)} / ${ms(frames.p95)} / ${ms(frames.max)}  (${over} of ${frames.n} over 16.7 ms)`,
    );
    const among = (range, digits = 2) => `${range[0].toFixed(digits)}–${range[1].toFixed(digits)}`;
    line(
        `window fetches a round, grid / plain table (median of ${scroll.rounds} rounds, min–max)`,
        `${scroll.fetches} (${among(scroll.fetchRange, 0)}) / ${scroll.plain.fetches} (${among(scroll.plain.fetchRange, 0)})`,
    );
    line(
        'main thread a frame, grid / plain table (min–max)',
        `${ms(scroll.main)} (${among(scroll.mainRange)}) / ${ms(scroll.plain.main)} (${among(scroll.plain.mainRange)})  ratio ${scroll.mainRatio.median.toFixed(2)}x (${scroll.mainRatio.min.toFixed(2)}–${scroll.mainRatio.max.toFixed(2)})`,
    );
    line(
        `grid scroll, median of ${scroll.rounds} rounds`,
        `mean frame ${ms(scroll.mean)}, p50 ${ms(scroll.p50)}, p95 ${ms(scroll.p95)}`,
    );
    line(
        `plain table scroll, median of ${scroll.rounds} rounds`,
        `mean frame ${ms(scroll.plain.mean)}, p50 ${ms(scroll.plain.p50)}, p95 ${ms(scroll.plain.p95)}`,
    );
    line(
        'grid / plain table, mean frame (held to the frame clock)',
        `${scroll.ratio.median.toFixed(2)}x (min ${scroll.ratio.min.toFixed(2)}, max ${scroll.ratio.max.toFixed(2)}; target <= 1.10x)`,
    );
    line(
        'jump to the end, rows painted after p50 / max',
        `${ms(report.jump.p50)} / ${ms(report.jump.max)} (${report.jump.n} jumps)`,
    );
    line(
        'back-end RSS idle / after 10M rows / after scroll',
        `${report.rssIdle.toFixed(0)} / ${report.rssBig.toFixed(0)} / ${report.rssAfterScroll.toFixed(0)} MiB`,
    );
}

function writeDoc(report) {
    const frames = summary(report.scroll.frames);
    const idle = summary(report.idleFrames);
    const over = report.scroll.frames.filter((f) => f > 16.7).length;
    const m = report.machine;
    const rows = [
        [
            'Start to interactive page (p50, max of 5 starts)',
            `${ms(report.start.p50)}, ${ms(report.start.max)}`,
            '≤ 1 s',
        ],
        [
            '`fetch_rows` 100 × 20 cells through the bridge (p50 / p95)',
            `${ms(report.pages.narrow.bridge.p50)} / ${ms(report.pages.narrow.bridge.p95)}`,
            'p95 ≤ 15 ms',
        ],
        [
            '… the engine’s own page time (p50 / p95)',
            `${ms(report.pages.narrow.engine.p50)} / ${ms(report.pages.narrow.engine.p95)}`,
            '',
        ],
        [
            '`fetch_rows` 128 × 512 characters through the bridge (p50 / p95)',
            `${ms(report.pages.wide.bridge.p50)} / ${ms(report.pages.wide.bridge.p95)}`,
            'p95 ≤ 60 ms',
        ],
        [
            '… the engine’s own page time (p50 / p95)',
            `${ms(report.pages.wide.engine.p50)} / ${ms(report.pages.wide.engine.p95)}`,
            '',
        ],
        ['… making the answer’s JSON text in the back end (p50)', ms(report.pages.wide.encode.p50), ''],
        [
            '… the page read and written as its JSON text, as the back end answers it (p50 / p95)',
            `${ms(report.pages.wide.text.p50)} / ${ms(report.pages.wide.text.p95)}`,
            '',
        ],
        [
            '… `JSON.parse` of the answer in the page (p50)',
            `${ms(report.pages.wide.parse.p50)} for ${Math.round(report.pages.wide.bytes / 1024)} KiB`,
            '',
        ],
        [
            '`run_query` through the bridge (p50 / p95)',
            `${ms(report.run.bridge.p50)} / ${ms(report.run.bridge.p95)}`,
            `≤ 1.1 × engine + 5 ms = ${ms(report.run.limit)}`,
        ],
        [
            '… `Session::run` on the same query (p50 / p95)',
            `${ms(report.run.engine.p50)} / ${ms(report.run.engine.p95)}`,
            `ratio ${report.run.ratio.toFixed(3)}×`,
        ],
        ['10,000,000-row query run from the page', ms(report.bigRun), ''],
        [
            'Frame time of the idle page, nothing moving (p50 / p95 / max)',
            `${ms(idle.p50)} / ${ms(idle.p95)} / ${ms(idle.max)}`,
            '',
        ],
        [
            'Grid frame time in steady scroll (p50 / p95 / max)',
            `${ms(frames.p50)} / ${ms(frames.p95)} / ${ms(frames.max)}; ${over} of ${frames.n} frames over 16.7 ms`,
            'none over 16.7 ms',
        ],
        [
            `… mean frame over each round, median of ${report.scroll.rounds} (grid / plain table)`,
            `${ms(report.scroll.mean)} / ${ms(report.scroll.plain.mean)}`,
            '',
        ],
        [
            '… ratio grid / plain table (median, min, max)',
            `${report.scroll.ratio.median.toFixed(2)}×, ${report.scroll.ratio.min.toFixed(2)}×, ${report.scroll.ratio.max.toFixed(2)}×`,
            '≤ 1.1×',
        ],
        [
            '… main thread of the web process per frame (grid / plain table, min–max)',
            `${ms(report.scroll.main)} (${report.scroll.mainRange.map((v) => v.toFixed(2)).join('–')}) / ${ms(report.scroll.plain.main)} (${report.scroll.plain.mainRange.map((v) => v.toFixed(2)).join('–')})`,
            '',
        ],
        [
            '… window fetches a round (grid / plain table, min–max)',
            `${report.scroll.fetches} (${report.scroll.fetchRange.join('–')}) / ${report.scroll.plain.fetches} (${report.scroll.plain.fetchRange.join('–')})`,
            '',
        ],
        [
            'Rows painted after a jump to the end (p50 / max of 7)',
            `${ms(report.jump.p50)} / ${ms(report.jump.max)}`,
            '≤ 100 ms',
        ],
        [
            'Back-end RSS idle / after the 10M-row query / after scrolling',
            `${report.rssIdle.toFixed(0)} / ${report.rssBig.toFixed(0)} / ${report.rssAfterScroll.toFixed(0)} MiB`,
            '',
        ],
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
\`${RUN_SQL}\` 15 times; the grid scrolls 40 px per animation frame from the top for ${SCROLL_FRAMES} frames over
\`${BIG_SQL}\`, alternated ${report.scroll.rounds} times with a plain table of the result's first
400 rows in the same place of the window (same height, no framework, no grid styles).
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
