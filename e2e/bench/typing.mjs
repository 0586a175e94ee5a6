// How fast the SQL editor takes a keystroke in the middle of a long text, in the real web view.
//
// Two executables are compared in one run (by default the build's only), their rounds alternated:
// each round starts the application, fills the editor with SQL that the keys bring to 10,000,
// 30,000 and 100,000 characters in turn, puts the caret in the middle and types KEYS real key
// presses through WebDriver, one at a time. For each key the page records, from the keydown in the window:
//
// - text area: until the input event (the text area's own editing);
// - script: until the view's update has run (the microtasks after the text area's listener);
// - layout: until style and layout of the updated mirror and gutter are done (a forced layout);
// - frame: until the next frame has been drawn (requestAnimationFrame, then a message).
//
// After each key the mirror's text and the gutter's line count are checked against the text
// area's, so every figure is that of a complete update. Each size is then typed again, in the
// same round and web view, into a bare text area laid over the editor with the editor's text
// area's font, size, spacing, box and text (no listeners of the page's, no mirror): the floor,
// from the keydown until its own layout is done (keystroke) and until the next drawn frame.
// Printed: per side and size, the median over the rounds of each round's p50 and p95, and the
// median of the rounds' ratios of the editor's p95 to the floor's, with their min–max. Not a
// test. Run with e2e/bench/run-typing.

import { setTimeout as sleep } from 'node:timers/promises';

import { App, makeHome } from '../lib/harness.mjs';
import { median, percentile } from './figures.mjs';
import fs from 'node:fs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const at = args.indexOf(name);
    return at === -1 ? fallback : args[at + 1];
};
const ROUNDS = Number(option('--rounds', 5));
const KEYS = Number(option('--keys', 60));
const SIZES = option('--sizes', '10000,30000,100000').split(',').map(Number);
const sides = [];
if (process.env.KORVELLE_TYPING_BEFORE) sides.push({ name: 'before', binary: process.env.KORVELLE_TYPING_BEFORE });
sides.push({ name: process.env.KORVELLE_TYPING_BEFORE ? 'after' : 'build', binary: process.env.KORVELLE_APP });

// SQL of about `size` characters: a mix of keywords, names, strings, numbers and comments.
function sqlText(size) {
    const lines = [];
    let length = 0;
    for (let i = 0; length < size; i += 1) {
        const line =
            i % 7 === 6
                ? `-- step ${i}: totals by region and month\n`
                : `SELECT region_${i % 13}, count(*) AS n_${i}, sum(amount) * ${i}.5 AS total FROM sales WHERE label = 'item ${i}' GROUP BY 1;\n`;
        lines.push(line);
        length += line.length;
    }
    return lines.join('').slice(0, size);
}

// Installs the page's recorder: one entry per key press, completed after the next frame.
const RECORDER = `
    const area = root.querySelector('.editor textarea');
    const mirror = root.querySelector('.code > pre');
    const gutter = root.querySelector('.gutter');
    window.__typing = [];
    let current = null;
    // Only the editor's keys; the floor's text area records its own.
    const mine = (event) => event.composedPath()[0] === area;
    window.addEventListener('keydown', (event) => {
      if (!mine(event)) return;
      current = { start: performance.now() };
      window.__typing.push(current);
    }, true);
    window.addEventListener('input', (event) => {
      if (current && mine(event)) current.input = performance.now();
    }, true);
    window.addEventListener('input', (event) => {
      const key = current;
      if (!key || !mine(event)) return;
      // Bubbling, and after the microtasks that follow the text area's own listener: the view
      // has updated the mirror and the gutter.
      key.script = performance.now();
      mirror.getBoundingClientRect();
      gutter.lastElementChild.getBoundingClientRect();
      key.layout = performance.now();
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          key.frame = performance.now();
          const text = area.value;
          let lines = 1;
          for (let at = text.indexOf('\\n'); at !== -1; at = text.indexOf('\\n', at + 1)) lines++;
          key.exact = mirror.textContent === text + '\\n' && gutter.children.length === lines;
          key.done = true;
        };
        channel.port2.postMessage(null);
      });
    });`;

// Presses KEYS real keys one at a time, each once the page's record of the one before (the
// window's list `records`) says it was drawn.
async function typeKeys(app, records) {
    await sleep(300);
    const typed = 'select x ';
    for (let i = 0; i < KEYS; i += 1) {
        await app.driver
            .actions()
            .sendKeys(typed[i % typed.length])
            .perform();
        await app.until('const k = window[args[1]]; return k.length === args[0] && k[args[0] - 1].done;', {
            args: [i + 1, records],
            what: `key ${i + 1} to be drawn`,
        });
    }
}

// The text grows to `size` characters with the last key (the text area takes at most 100,000).
async function measure(app, size) {
    const text = sqlText(size - KEYS);
    await app.inRoot(
        `const area = root.querySelector('.editor textarea');
         area.value = arguments[0];
         area.dispatchEvent(new Event('input', { bubbles: true }));`,
        text,
    );
    await app.until('return root.querySelector(".code > pre").textContent.length === args[0] + 1;', {
        args: [text.length],
    });
    await app.inRoot(
        `const area = root.querySelector('.editor textarea');
         area.focus();
         area.setSelectionRange(arguments[0], arguments[0]);
         area.scrollTop = area.scrollHeight / 2 - area.clientHeight / 2;
         window.__typing = [];`,
        Math.floor(text.length / 2),
    );
    await typeKeys(app, '__typing');
    const keys = await app.js('return window.__typing;');
    const value = await app.inRoot('return root.querySelector(".editor textarea").value.length;');
    if (value !== size) throw new Error(`typed ${value - text.length} of ${KEYS} keys`);
    if (!keys.every((k) => k.exact)) throw new Error('the mirror or the gutter was behind the text area');
    return {
        textarea: keys.map((k) => k.input - k.start),
        script: keys.map((k) => k.script - k.input),
        layout: keys.map((k) => k.layout - k.script),
        total: keys.map((k) => k.layout - k.start),
        frame: keys.map((k) => k.frame - k.start),
    };
}

// The floor: the same text typed into a bare text area with the editor's text area's look, laid
// over the editor in the same web view.
async function measureFloor(app, size) {
    const text = sqlText(size - KEYS);
    await app.inRoot(
        `const editor = root.querySelector('.editor textarea');
         const style = getComputedStyle(editor);
         const box = editor.getBoundingClientRect();
         const floor = document.createElement('textarea');
         floor.id = 'bench-floor';
         floor.spellcheck = false;
         for (const name of ['font-family', 'font-size', 'font-weight', 'line-height', 'letter-spacing',
                             'tab-size', 'white-space', 'padding', 'border', 'box-sizing', 'font-variant-ligatures']) {
           floor.style.setProperty(name, style.getPropertyValue(name));
         }
         floor.style.position = 'fixed';
         floor.style.left = box.left + 'px';
         floor.style.top = box.top + 'px';
         floor.style.width = box.width + 'px';
         floor.style.height = box.height + 'px';
         floor.style.zIndex = '100000';
         floor.style.margin = '0';
         floor.style.resize = 'none';
         floor.value = arguments[0];
         document.body.append(floor);
         window.__floor = [];
         let current = null;
         floor.addEventListener('keydown', () => { current = { start: performance.now() }; window.__floor.push(current); });
         floor.addEventListener('input', () => {
           const key = current;
           if (!key) return;
           floor.scrollHeight;
           key.layout = performance.now();
           requestAnimationFrame(() => {
             const channel = new MessageChannel();
             channel.port1.onmessage = () => { key.frame = performance.now(); key.done = true; };
             channel.port2.postMessage(null);
           });
         });
         floor.focus();
         floor.setSelectionRange(Math.floor(arguments[0].length / 2), Math.floor(arguments[0].length / 2));
         floor.scrollTop = floor.scrollHeight / 2 - floor.clientHeight / 2;`,
        text,
    );
    await typeKeys(app, '__floor');
    const keys = await app.js('return window.__floor;');
    const value = await app.js(
        'const floor = document.getElementById("bench-floor"); const n = floor.value.length; floor.remove(); return n;',
    );
    if (value !== size) throw new Error(`typed ${value - text.length} of ${KEYS} keys into the floor`);
    return {
        floor: keys.map((k) => k.layout - k.start),
        floorFrame: keys.map((k) => k.frame - k.start),
    };
}

async function round(side, results) {
    const dirs = makeHome('korvelle-typing-');
    const app = new App(dirs, { binary: side.binary });
    try {
        await app.start();
        await app.waitIdle();
        await app.inRoot(RECORDER);
        for (const size of SIZES) {
            const out = { ...(await measure(app, size)), ...(await measureFloor(app, size)) };
            const slot = (results[side.name][size] ??= {});
            for (const [part, values] of Object.entries(out)) {
                (slot[part] ??= { p50: [], p95: [] }).p50.push(percentile(values, 50));
                slot[part].p95.push(percentile(values, 95));
            }
        }
    } finally {
        await app.quit();
        fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    }
}

async function main() {
    const results = Object.fromEntries(sides.map((side) => [side.name, {}]));
    for (let r = 0; r < ROUNDS; r += 1) {
        const order = r % 2 === 0 ? sides : [...sides].reverse();
        for (const side of order) await round(side, results);
        console.error(`round ${r + 1} of ${ROUNDS} done`);
    }
    const fmt = (v) => v.toFixed(1).padStart(6);
    console.log(`${KEYS} keys a size, ${ROUNDS} rounds; medians over the rounds of p50 / p95 (ms)`);
    console.log(
        'side    chars    text area     script       layout       keystroke    to next frame  floor: keystroke  to next frame   keystroke / floor, p95    frame / floor, p95',
    );
    for (const side of sides) {
        for (const size of SIZES) {
            const slot = results[side.name][size];
            const cell = (part) => `${fmt(median(slot[part].p50))} /${fmt(median(slot[part].p95))}`;
            // Per round, the editor's p95 over the floor's p95 of the same round.
            const ratio = (part, floor) => {
                const values = slot[part].p95.map((v, i) => v / slot[floor].p95[i]);
                return `${median(values).toFixed(2)} (${Math.min(...values).toFixed(2)}–${Math.max(...values).toFixed(2)})`;
            };
            console.log(
                `${side.name.padEnd(7)} ${String(size).padStart(6)}  ${cell('textarea')}  ${cell('script')}  ${cell('layout')}  ${cell('total')}  ${cell('frame')}     ${cell('floor')}  ${cell('floorFrame')}   ${ratio('total', 'floor').padEnd(22)}  ${ratio('frame', 'floorFrame')}`,
            );
        }
    }
    console.log(JSON.stringify(results));
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
