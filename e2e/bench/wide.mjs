// The widest page through the bridge: fetch_rows of 100 rows x 128 columns cut to 512 characters
// (a 6.4 MB answer), timed in the page around the awaited call, as bench.mjs times it; --shape
// short, mixed or long time pages of 128 columns of 8 characters, of 20 columns of numbers, text
// and dates, or of 10 columns of 100,000 characters instead.
//
// Two executables are compared in one run (by default the build's only), their rounds alternated
// and the order swapped every round: each round starts the application, runs the wide query,
// fetches a few warm-up pages, then FETCHES pages at spread offsets. Printed: per side, the median
// over the rounds of each round's p50 and p95, with their minimum and maximum, and the median of
// the rounds' ratios (after / before) of p50 and p95. Not a test. Run with e2e/bench/run-wide.

import fs from 'node:fs';

import { App, makeHome } from '../lib/harness.mjs';
import { median, ms, offsets, percentile } from './figures.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const at = args.indexOf(name);
    return at === -1 ? fallback : args[at + 1];
};
const ROUNDS = Number(option('--rounds', 7));
const FETCHES = Number(option('--fetches', 150));
const sides = [];
if (process.env.KORVELLE_WIDE_BEFORE) sides.push({ name: 'before', binary: process.env.KORVELLE_WIDE_BEFORE });
sides.push({ name: process.env.KORVELLE_WIDE_BEFORE ? 'after' : 'build', binary: process.env.KORVELLE_APP });

// The page's shape (--shape): the widest page by default, or another of the shapes whose time is
// compared across builds. Each gives its query, the result's rows, its columns and the length of
// its first cell.
const SHAPES = {
    wide: {
        sql: `SELECT ${Array.from({ length: 128 }, (_, k) => `repeat(chr(97 + ((i + ${k}) % 26)::INT), 600) AS c${k}`).join(', ')} FROM range(2000) t(i)`,
        rows: 2000,
        columns: 128,
        first: 512,
    },
    short: {
        sql: `SELECT ${Array.from({ length: 128 }, (_, k) => `repeat(chr(97 + ((i + ${k}) % 26)::INT), 8) AS c${k}`).join(', ')} FROM range(2000) t(i)`,
        rows: 2000,
        columns: 128,
        first: 8,
    },
    mixed: {
        sql: `SELECT ${Array.from({ length: 20 }, (_, k) => [`i + ${k} AS c${k}`, `'row ' || (i + ${k}) AS c${k}`, `(i + ${k}) * 0.5 AS c${k}`, `DATE '2020-01-01' + (i % 1000)::INT AS c${k}`][k % 4]).join(', ')} FROM range(2000) t(i)`,
        rows: 2000,
        columns: 20,
        first: null,
    },
    long: {
        sql: `SELECT ${Array.from({ length: 10 }, (_, k) => `repeat(chr(97 + ((i + ${k}) % 26)::INT), 100000) AS c${k}`).join(', ')} FROM range(150) t(i)`,
        rows: 150,
        columns: 10,
        first: 512,
    },
};
const shape = SHAPES[option('--shape', 'wide')];
if (!shape) throw new Error(`--shape is one of ${Object.keys(SHAPES).join(', ')}`);

// One call after another; each entry is the time from the call until its answer is parsed, and
// the time of the parse alone. Each answer's text is hashed after its time is taken (FNV-1a of its
// UTF-16 units, two 32-bit hashes of different seeds), so that the builds' answers can be
// compared offset by offset.
async function fetchTimes(app, list) {
    const out = await app.driver.executeAsyncScript(
        `const [sql, list, shape, done] = arguments;
         (async () => {
           const bridge = window.__KORVELLE_BRIDGE__;
           await bridge.invoke('run_query', JSON.stringify({ sql, id: 990001 }));
           const times = [];
           const parse = [];
           const hashes = [];
           let chars = 0;
           for (const offset of list) {
             const start = performance.now();
             const answer = await bridge.invoke('fetch_rows', JSON.stringify({ offset }));
             const arrived = performance.now();
             const rows = JSON.parse(answer);
             const end = performance.now();
             if (rows.length !== 100 || rows[0].length !== shape.columns || (shape.first !== null && rows[0][0].length !== shape.first)) throw new Error('unexpected page');
             times.push(end - start);
             parse.push(end - arrived);
             chars += answer.length;
             let a = 0x811c9dc5;
             let b = 0x01000193;
             for (let i = 0; i < answer.length; i += 1) {
               const unit = answer.charCodeAt(i);
               a = Math.imul(a ^ unit, 0x01000193);
               b = Math.imul(b ^ unit, 0x811c9dc5);
             }
             hashes.push((a >>> 0).toString(16).padStart(8, '0') + (b >>> 0).toString(16).padStart(8, '0'));
           }
           return { times, parse, chars, hashes };
         })().then(done, (e) => done({ error: String(e && e.message || e) }));`,
        shape.sql,
        list,
        shape,
    );
    if (out.error) throw new Error(out.error);
    return out;
}

async function round(side, list) {
    const dirs = makeHome('korvelle-wide-');
    const app = new App(dirs, { binary: side.binary });
    try {
        await app.start();
        await app.waitIdle();
        await fetchTimes(app, list.slice(0, 10));
        const out = await fetchTimes(app, list);
        return {
            p50: percentile(out.times, 50),
            p95: percentile(out.times, 95),
            parse: percentile(out.parse, 50),
            chars: out.chars / list.length,
            hashes: out.hashes,
        };
    } finally {
        await app.quit();
        fs.rmSync(dirs.root, { recursive: true, force: true });
    }
}

async function main() {
    const list = offsets(shape.rows, FETCHES);
    const results = Object.fromEntries(sides.map((s) => [s.name, []]));
    for (let r = 0; r < ROUNDS; r += 1) {
        const order = r % 2 === 0 ? sides : [...sides].reverse();
        for (const side of order) {
            const got = await round(side, list);
            results[side.name].push(got);
            console.log(
                `round ${r + 1} ${side.name}: p50 ${ms(got.p50)} p95 ${ms(got.p95)} (JSON.parse p50 ${ms(got.parse)}, ${Math.round(got.chars)} characters)`,
            );
        }
    }
    // Every round of every build fetched the same offsets: their answers must be the same text.
    const first = results[sides[0].name][0].hashes;
    let differing = 0;
    for (const side of sides) {
        for (const got of results[side.name]) {
            differing += got.hashes.filter((hash, i) => hash !== first[i]).length;
        }
    }
    console.log(
        differing === 0
            ? `answers: the same text at all ${first.length} offsets in every round of ${sides.map((s) => s.name).join(' and ')}`
            : `answers: ${differing} answers differ from the first round's at the same offset`,
    );
    const range = (values) => `${ms(median(values))} (${ms(Math.min(...values))}–${ms(Math.max(...values))})`;
    for (const side of sides) {
        const rounds = results[side.name];
        console.log(
            `${side.name.padEnd(7)} p50 ${range(rounds.map((x) => x.p50))}  p95 ${range(rounds.map((x) => x.p95))}  JSON.parse p50 ${ms(median(rounds.map((x) => x.parse)))}`,
        );
    }
    if (sides.length === 2) {
        const ratio = (key) => {
            const values = results.after.map((x, i) => x[key] / results.before[i][key]);
            return `${median(values).toFixed(3)} (${Math.min(...values).toFixed(3)}–${Math.max(...values).toFixed(3)})`;
        };
        console.log(`after / before: p50 ${ratio('p50')}  p95 ${ratio('p95')}  (median of ${ROUNDS} rounds, min–max)`);
    }
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
