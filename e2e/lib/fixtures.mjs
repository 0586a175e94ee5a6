// Small data files written afresh for each test: the same four columns in every format, with a
// different row count per file so that a table taken from the wrong file shows at once.

import fs from 'node:fs';
import path from 'node:path';

import { duck } from './harness.mjs';

const NAMES = ['Ada', 'Brown, Bo', 'Chen "CJ" Li', 'Dara', 'Émile', 'Farah', 'Gus', 'Hana', 'Ivo'];

// Row i (0-based): id i+1, a name (with a comma and quotes among them), a score that is null for
// every third row, and a date.
export function person(i) {
    const day = String((i % 28) + 1).padStart(2, '0');
    return {
        id: i + 1,
        name: NAMES[i % NAMES.length],
        score: i % 3 === 2 ? null : (i + 1) * 1.5,
        joined: `2024-0${(i % 9) + 1}-${day}`,
    };
}

// The cells of a person's row as the application shows them (DuckDB's text of each value).
export function personCells(p) {
    const score = p.score === null ? null : Number.isInteger(p.score) ? `${p.score}.0` : String(p.score);
    return [String(p.id), p.name, score, p.joined];
}

export function people(n) {
    return Array.from({ length: n }, (_, i) => person(i));
}

function delimited(rows, separator) {
    const quote = (value) => {
        if (value === null) return '';
        const text = String(value);
        return /[",\t\n]/.test(text) ? `"${text.replaceAll('"', '""')}"` : text;
    };
    const lines = [['id', 'name', 'score', 'joined'].join(separator)];
    for (const row of rows) {
        lines.push([row.id, row.name, row.score, row.joined].map(quote).join(separator));
    }
    return `${lines.join('\n')}\n`;
}

export function writeCsv(dir, name, n) {
    const file = path.join(dir, name);
    fs.writeFileSync(file, delimited(people(n), ','));
    return file;
}

export function writeTsv(dir, name, n) {
    const file = path.join(dir, name);
    fs.writeFileSync(file, delimited(people(n), '\t'));
    return file;
}

export function writeJson(dir, name, n) {
    const file = path.join(dir, name);
    fs.writeFileSync(file, JSON.stringify(people(n), null, 1));
    return file;
}

export function writeNdjson(dir, name, n) {
    const file = path.join(dir, name);
    fs.writeFileSync(
        file,
        people(n)
            .map((row) => JSON.stringify(row))
            .join('\n') + '\n',
    );
    return file;
}

// Parquet is written by DuckDB itself, with the column types stated.
export async function writeParquet(dir, name, n) {
    const file = path.join(dir, name);
    const values = people(n)
        .map((row) => `(${row.id}, '${row.name.replaceAll("'", "''")}', ${row.score ?? 'NULL'}, DATE '${row.joined}')`)
        .join(', ');
    await duck(
        `COPY (SELECT id::BIGINT AS id, name, score::DOUBLE AS score, joined FROM (VALUES ${values}) ` +
            `v(id, name, score, joined) ORDER BY id) TO '${file.replaceAll("'", "''")}' (FORMAT parquet)`,
    );
    return file;
}

// One file of every accepted kind; `kind` is what the schema explorer shows for its table.
export const FORMATS = [
    { file: 'alpha.csv', table: 'alpha', kind: 'CSV', rows: 3, write: writeCsv },
    { file: 'bravo.tsv', table: 'bravo', kind: 'TSV', rows: 4, write: writeTsv },
    { file: 'charlie.json', table: 'charlie', kind: 'JSON', rows: 5, write: writeJson },
    { file: 'delta.ndjson', table: 'delta', kind: 'NDJSON', rows: 6, write: writeNdjson },
    { file: 'echo.jsonl', table: 'echo', kind: 'JSONL', rows: 7, write: writeNdjson },
    { file: 'foxtrot.parquet', table: 'foxtrot', kind: 'PARQUET', rows: 8, write: writeParquet },
];
