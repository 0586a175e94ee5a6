import { describe, expect, it } from 'vitest';
import { MESSAGES, quoteIdentifier, splitStatements, tableNameFromFile, tokenizeSql } from './index';

const TABLE_LIST = "SELECT name FROM (SHOW TABLES) WHERE name <> '_ko_result' ORDER BY name";

describe('tableNameFromFile', () => {
  it.each([
    ['Sales Report 2024.CSV', 'sales_report_2024'],
    ['2024-sales.csv', 't_2024_sales'],
    ['.csv', 'data'],
    ['..csv', 'data'],
    ['archive.tar.gz', 'archive_tar'],
    ['café.json', 'caf'],
    ['noextension', 'noextension'],
    ['___x___.csv', 'x'],
    ['İstanbul.csv', 'i_stanbul'], // İ lower-cases to i + combining dot above
    ['ΣΑΣ.csv', 'data'],
    ['\u212Aelvin.csv', 'kelvin'], // the Kelvin sign lower-cases to an ASCII k
    ['日本 data 🙂.parquet', 'data'],
    ['a'.repeat(80) + '.csv', 'a'.repeat(55)],
    ['B'.repeat(54) + '__tail.csv', 'b'.repeat(54)], // cut at 55, then the underscore goes
    ['9'.repeat(60) + '.csv', 't_' + '9'.repeat(55)],
  ])('%s -> %s', (file, name) => {
    expect(tableNameFromFile(file)).toBe(name);
  });

  it('counts up past names in use and leaves the set alone', () => {
    const taken = new Set(['orders', 'orders_2']);
    expect(tableNameFromFile('orders.csv', taken)).toBe('orders_3');
    expect([...taken]).toEqual(['orders', 'orders_2']);
    expect(tableNameFromFile('data', new Set(['data', 'data_2', 'data_3']))).toBe('data_4');
  });

  it('gives every derived name the back-end table-name shape', () => {
    const samples = ['', '.', '-', '0', 'Ω.csv', 'x'.repeat(300), '_9_.tsv', 'ÄÖÜ ß.json', '😀.csv'];
    for (const file of samples) {
      expect(tableNameFromFile(file, new Set(['data']))).toMatch(/^[a-z][a-z0-9_]{0,64}$/);
    }
  });
});

describe('quoteIdentifier', () => {
  it('doubles inner quotes', () => {
    expect(quoteIdentifier('a"b')).toBe('"a""b"');
    expect(quoteIdentifier('')).toBe('""');
    expect(quoteIdentifier('""')).toBe('""""""');
  });

  it.each(['\0', 'a\0', '\0b', 'a\0b'])('refuses NUL in %j', (name) => {
    expect(() => quoteIdentifier(name)).toThrow(MESSAGES.identifier);
  });
});

const kinds = (text: string) => tokenizeSql(text).map((token) => [token.text, token.kind]);

describe('tokenizeSql', () => {
  it('classifies each rule', () => {
    expect(kinds('SELECT count(*) AS n, \'it\'\'s\' FROM "My ""T""" -- done')).toEqual([
      ['SELECT', 'keyword'],
      [' ', ''],
      ['count', 'keyword'],
      ['(', ''],
      ['*', ''],
      [')', ''],
      [' ', ''],
      ['AS', 'keyword'],
      [' ', ''],
      ['n', ''],
      [',', ''],
      [' ', ''],
      ["'it''s'", 'string'],
      [' ', ''],
      ['FROM', 'keyword'],
      [' ', ''],
      ['"My ""T"""', 'string'],
      [' ', ''],
      ['-- done', 'comment'],
    ]);
  });

  it.each([
    [
      '1e5',
      [
        ['1', 'number'],
        ['e5', ''],
      ],
    ],
    [
      '1.5.2',
      [
        ['1.5', 'number'],
        ['.', ''],
        ['2', 'number'],
      ],
    ],
    [
      '1.',
      [
        ['1', 'number'],
        ['.', ''],
      ],
    ],
    [
      '.5',
      [
        ['.', ''],
        ['5', 'number'],
      ],
    ],
    [
      '12abc',
      [
        ['12', 'number'],
        ['abc', ''],
      ],
    ],
    [
      '_x1 x_1',
      [
        ['_x1', ''],
        [' ', ''],
        ['x_1', ''],
      ],
    ],
    [
      'selection select_',
      [
        ['selection', ''],
        [' ', ''],
        ['select_', ''],
      ],
    ],
    [
      'a--b\r\nc',
      [
        ['a', ''],
        ['--b', 'comment'],
        ['\r\n', ''],
        ['c', ''],
      ],
    ],
    [
      '--x\ry',
      [
        ['--x', 'comment'],
        ['\r', ''],
        ['y', ''],
      ],
    ],
    [
      '/* a\r\n-- b */x',
      [
        ['/* a\r\n-- b */', 'comment'],
        ['x', ''],
      ],
    ],
    ['/*/x', [['/*/x', 'comment']]],
    [
      '/**/1',
      [
        ['/**/', 'comment'],
        ['1', 'number'],
      ],
    ],
    ["'open", [["'open", 'string']]],
    ["'a'' ", [["'a'' ", 'string']]],
    ['"open\nline', [['"open\nline', 'string']]],
    ['/* open', [['/* open', 'comment']]],
    ['\u00a0\u2003\ufeff\t', [['\u00a0\u2003\ufeff\t', '']]],
    [
      'é😀',
      [
        ['é', ''],
        ['😀', ''],
      ],
    ],
    [
      '<>=',
      [
        ['<', ''],
        ['>', ''],
        ['=', ''],
      ],
    ],
  ])('%j', (text, expected) => {
    expect(kinds(text)).toEqual(expected);
  });

  it('gives back the input when the tokens are joined', () => {
    const alphabet = [
      "'",
      '"',
      '-',
      '/',
      '*',
      ';',
      '.',
      '\n',
      '\r',
      ' ',
      'a',
      'S',
      '_',
      '1',
      '9',
      'é',
      '😀',
      '\ud800',
      '\u00a0',
    ];
    let seed = 7;
    const random = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
    for (let round = 0; round < 500; round += 1) {
      let text = '';
      const length = Math.floor(random() * 40);
      for (let i = 0; i < length; i += 1) text += alphabet[Math.floor(random() * alphabet.length)];
      const tokens = tokenizeSql(text);
      expect(tokens.map((token) => token.text).join('')).toBe(text);
      expect(tokens.every((token) => token.text.length > 0)).toBe(true);
    }
    expect(tokenizeSql('')).toEqual([]);
  });

  it('tokenizes 100,000 characters quickly', () => {
    const line = "SELECT a1, 'x''y', \"q\" /* c */ FROM t WHERE b >= 1.25 -- note\n";
    const text = line.repeat(Math.ceil(100_000 / line.length)).slice(0, 100_000);
    // Also the worst shapes for a backtracking scanner: long unterminated runs.
    const shapes = [text, "'" + 'x'.repeat(99_999), '/*' + '*'.repeat(99_998), ' '.repeat(100_000)];
    for (const shape of shapes) {
      const started = performance.now();
      const tokens = tokenizeSql(shape);
      const elapsed = performance.now() - started;
      expect(tokens.map((token) => token.text).join('')).toBe(shape);
      // A scanner that backtracks or goes quadratic takes many seconds here; a linear one a few
      // milliseconds, so the bound leaves room for a busy machine.
      expect(elapsed).toBeLessThan(1_000);
    }
  });
});

const texts = (sql: string) => splitStatements(sql).map((statement) => statement.text);

describe('splitStatements', () => {
  it.each([
    ["SELECT ';'", ["SELECT ';'"]],
    ['SELECT 1; -- tail', ['SELECT 1']],
    ['SELECT 1;;', ['SELECT 1']],
    ['SELECT 1 -- tail', ['SELECT 1']],
    ['SELECT /* c */ 1', ['SELECT   1']],
    [
      'select 1;\nFROM t; with x as (select 1) select * from x',
      ['select 1', 'FROM t', 'with x as (select 1) select * from x'],
    ],
    ['SELECT "a;b" FROM t', ['SELECT "a;b" FROM t']],
    ['SELECT 1 /* ; */', ['SELECT 1']],
    ['show', [TABLE_LIST]],
    ['SHOW TABLES;', [TABLE_LIST]],
    ['Pragma  Show_Tables', [TABLE_LIST]],
    ['show /* x */ tables', [TABLE_LIST]],
    ['show\n\ttables', [TABLE_LIST]],
    ['show databases', ['show databases']],
    ['PRAGMA version', ['SELECT * FROM pragma_version()']],
    ["pragma table_info('t')", ["SELECT * FROM pragma_table_info('t')"]],
    ["PRAGMA TABLE_INFO ( 't' )", ["SELECT * FROM pragma_table_info( 't' )"]],
    ['select*from t', ['select*from t']],
    ['VALUES (1)', ['VALUES (1)']],
    ['table t', ['table t']],
    ['DESCRIBE t', ['DESCRIBE t']],
    ['summarize t', ['summarize t']],
    ['explain select 1', ['explain select 1']],
    ['EXPLAIN ANALYZE FROM t', ['EXPLAIN ANALYZE FROM t']],
    ['pivot t on x', ['pivot t on x']],
    ['unpivot t on x into name k value v', ['unpivot t on x into name k value v']],
    ['SELECT * FROM _ko_result', ['SELECT * FROM _ko_result']],
  ])('%j', (sql, expected) => {
    expect(texts(sql)).toEqual(expected);
  });

  it('marks the table and view write forms', () => {
    const writes = [
      'CREATE TABLE t AS SELECT 1',
      'create or replace temp view v as select 1',
      'CREATE TEMPORARY TABLE t (x INT)',
      'create or replace table t as select 1',
      'DROP TABLE IF EXISTS t',
      'drop view v',
      'ALTER TABLE t RENAME TO u',
      'alter view v rename to w',
      'INSERT INTO t VALUES (1)',
      'UPDATE t SET x = 1',
      'delete from t',
      'TRUNCATE t',
      'insert into x_ko_result values (1)',
    ];
    for (const sql of writes) expect(splitStatements(sql)).toEqual([{ text: sql, write: true }]);
    expect(splitStatements('SELECT 1')).toEqual([{ text: 'SELECT 1', write: false }]);
  });

  it.each([
    ['pragma memory_limit', MESSAGES.disabled],
    ["pragma memory_limit='1GB'", MESSAGES.disabled],
    ['CREATE INDEX i ON t (x)', MESSAGES.disabled],
    ['create macro m() as 1', MESSAGES.disabled],
    ['create schema s', MESSAGES.disabled],
    ['create sequence s', MESSAGES.disabled],
    ['create tablex', MESSAGES.disabled],
    ['insert or replace into t values (1)', MESSAGES.disabled],
    ['LOAD parquet', MESSAGES.disabled],
    ["ATTACH 'x.db'", MESSAGES.disabled],
    ["COPY t TO 'x.csv'", MESSAGES.disabled],
    ["export database 'x'", MESSAGES.disabled],
    ["import database 'x'", MESSAGES.disabled],
    ['INSTALL httpfs', MESSAGES.disabled],
    ['SET threads = 1', MESSAGES.disabled],
    ['CALL f()', MESSAGES.disabled],
    ['selection', MESSAGES.disabled],
    ['explain', MESSAGES.disabled],
    ['explain create table t as select 1', MESSAGES.disabled],
    ['(select 1)', MESSAGES.disabled],
    ['pragma table_info', MESSAGES.disabled],
    ['pragma version()', MESSAGES.disabled],
    ['INSERT INTO t SELECT * FROM _ko_result', MESSAGES.internal],
    ['insert into t select * from "_KO_RESULT"', MESSAGES.internal],
    ['DELETE FROM t RETURNING *', MESSAGES.internal],
    ['update t set x = 1 Returning x', MESSAGES.internal],
    ['', MESSAGES.empty],
    [' \n\t\u00a0', MESSAGES.empty],
    ['-- only a comment', MESSAGES.empty],
    ['/* block */', MESSAGES.empty],
    [';;', MESSAGES.empty],
    ['SELECT 1\0', MESSAGES.size],
    ['SELECT ' + 'x'.repeat(100_000), MESSAGES.size],
  ])('refuses %j', (sql, message) => {
    expect(() => splitStatements(sql)).toThrow(new Error(message));
  });

  it('reports the first offending statement and accepts exactly 100,000 characters', () => {
    expect(() => splitStatements('SELECT 1; load x; delete from t returning *')).toThrow(MESSAGES.disabled);
    expect(() => splitStatements('delete from t returning *; load x')).toThrow(MESSAGES.internal);
    const longest = 'SELECT 1 ' + ' '.repeat(100_000 - 'SELECT 1 '.length);
    expect(longest).toHaveLength(100_000);
    expect(texts(longest)).toEqual(['SELECT 1']);
  });
});
