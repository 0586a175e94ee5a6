#!/usr/bin/env node
// Runs the engine benchmark against two DuckDB libraries, alternating them round by round, and
// prints the median of each figure per library as a Markdown table.
//
//   node bench/engine/compare.mjs BENCH LIB_DIR_A LIB_DIR_B [rounds] [benchmark arguments...]
//
// BENCH is the built korvelle_bench_engine; each LIB_DIR holds a libduckdb.so, which the
// benchmark loads through LD_LIBRARY_PATH (it takes precedence over the build's run path).
import { execFileSync } from 'node:child_process';
import path from 'node:path';

const [bench, dirA, dirB, roundsArg = '5', ...rows] = process.argv.slice(2); // rows: the benchmark's own arguments
if (!bench || !dirA || !dirB) {
  console.error('usage: compare.mjs BENCH LIB_DIR_A LIB_DIR_B [rounds] [benchmark arguments...]');
  process.exit(2);
}
const rounds = Number(roundsArg);
const dirs = [dirA, dirB].map((dir) => path.resolve(dir));

const run = (dir) => {
  const env = { ...process.env, LD_LIBRARY_PATH: dir };
  const version = execFileSync(bench, ['--version'], { env, encoding: 'utf8' }).trim();
  const out = execFileSync(bench, rows, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  const figures = new Map();
  for (const line of out.split('\n').slice(1)) {
    // work, threads, engine ms, DuckDB ms, ratio (min-max) ...
    const m = line.match(/^(.+?)\s+(\d+)\s+([\d.]+)\s+([\d.]+)\s+[\d.]+\s+\(/);
    if (m) figures.set(`${m[1]}\t${m[2]}`, [Number(m[3]), Number(m[4])]);
  }
  return { version, figures };
};

const samples = dirs.map(() => new Map());
const versions = [];
for (let round = 0; round < rounds; ++round) {
  // Alternate which library goes first, so neither always runs on a warmer machine.
  const order = round % 2 === 0 ? [0, 1] : [1, 0];
  for (const side of order) {
    const { version, figures } = run(dirs[side]);
    versions[side] = version;
    for (const [key, pair] of figures) {
      if (!samples[side].has(key)) samples[side].set(key, []);
      samples[side].get(key).push(pair);
    }
    console.error(`round ${round + 1}/${rounds}: ${version} done`);
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const f = (x) => x.toFixed(1);

console.log(`| work | threads | ${versions[0]} engine / DuckDB ms | ${versions[1]} engine / DuckDB ms | engine ${versions[1]} ÷ ${versions[0]} |`);
console.log('|---|---|---|---|---|');
for (const key of samples[0].keys()) {
  const [work, count] = key.split('\t');
  const [a, b] = samples.map((side) => side.get(key) ?? []);
  const ae = median(a.map((p) => p[0]));
  const ap = median(a.map((p) => p[1]));
  const be = median(b.map((p) => p[0]));
  const bp = median(b.map((p) => p[1]));
  console.log(
    `| ${work} | ${Number(count).toLocaleString('en')} | ${f(ae)} / ${f(ap)} | ${f(be)} / ${f(bp)} | ${(be / ae).toFixed(2)} |`,
  );
}
