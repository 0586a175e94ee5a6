// Fails the build unless dist/ holds exactly what the executable embeds: index.html and one
// content-named script under assets/ that the page loads, and nothing else.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = fileURLToPath(new URL('../dist/', import.meta.url));
const problems = [];

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [relative(dist, path).split('\\').join('/')];
  });
}

let files = [];
try {
  files = walk(dist).sort();
} catch (error) {
  problems.push(`cannot read ${dist}: ${error.message}`);
}

const scripts = files.filter((file) => /^assets\/[A-Za-z0-9_-]+\.js$/.test(file));
const others = files.filter((file) => file !== 'index.html' && !scripts.includes(file));
if (!files.includes('index.html')) problems.push('index.html is missing');
if (scripts.length !== 1) problems.push(`expected one script in assets/, found ${scripts.length}`);
if (others.length > 0) problems.push(`unexpected files: ${others.join(', ')}`);

if (problems.length === 0) {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const script = scripts[0];
  const tag = `<script type="module" crossorigin src="./${script}"></script>`;
  if (!html.includes(tag)) problems.push(`index.html does not load ${script} as ${tag}`);
  if (/<link\b/i.test(html)) problems.push('index.html links another file');
  if ((html.match(/<script\b/gi) ?? []).length !== 1) problems.push('index.html must hold exactly one script');
  if ((html.match(/<style\b/gi) ?? []).length !== 1) problems.push('index.html must hold exactly one style element');
  const code = readFileSync(join(dist, script), 'utf8');
  // The content security policy forbids evaluating strings; the full Vue build would need it.
  if (/new Function\s*\(/.test(code)) problems.push(`${script} evaluates strings (new Function)`);
}

if (problems.length > 0) {
  for (const problem of problems) console.error(`check-dist: ${problem}`);
  process.exit(1);
}
console.log(`check-dist: dist/index.html + dist/${scripts[0]}`);
