// Text rules for SQL on the page: table names derived from file names, identifier quoting, the
// tokenizer behind the editor's highlighting, and the statement splitter that decides what the page
// is willing to run. Pure functions; every failure is an Error carrying the user-facing message.

export type TokenKind = 'comment' | 'string' | 'keyword' | 'number' | '';

export interface Token {
  text: string;
  kind: TokenKind;
}

export interface Statement {
  text: string;
  write: boolean;
}

// The most UTF-16 code units a SQL text may have: the editor's cap, also on run and in history.
export const SQL_LIMIT = 100_000;

export const MESSAGES = {
  identifier: 'Invalid identifier.',
  size: 'Use valid SQL up to 100,000 characters.',
  disabled: 'Use a query or local table/view statement. File, extension and configuration commands are disabled.',
  internal: 'RETURNING and internal tables are unavailable.',
  empty: 'Enter a SQL query.',
} as const;

export const KEYWORDS: ReadonlySet<string> = new Set([
  'select', 'where', 'from', 'as', 'join', 'inner', 'left', 'right', 'outer', 'on',
  'using', 'having', 'union', 'all', 'by', 'order', 'group', 'distinct', 'limit', 'offset',
  'and', 'or', 'not', 'is', 'null', 'in', 'like', 'between', 'case', 'when',
  'then', 'else', 'end', 'asc', 'desc', 'with', 'over', 'partition', 'count', 'sum',
  'avg', 'max', 'min', 'create', 'view', 'table', 'insert', 'into', 'values', 'drop',
  'delete', 'update', 'set', 'alter', 'describe', 'summarize', 'show', 'cast', 'true', 'false',
]); // prettier-ignore

/**
 * A table name for a data file: lower-cased, only a-z, 0-9 and underscores, starting with a letter,
 * and not among `taken`. The caller adds the answer to `taken` when it uses it.
 */
export function tableNameFromFile(fileName: string, taken: ReadonlySet<string> = new Set()): string {
  const dot = fileName.lastIndexOf('.');
  const stem = dot >= 0 ? fileName.slice(0, dot) : fileName;
  let base = stem
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .slice(0, 55)
    .replace(/^_+|_+$/g, '');
  if (/^[0-9]/.test(base)) base = `t_${base}`;
  if (base === '') base = 'data';
  if (!taken.has(base)) return base;
  for (let suffix = 2; ; suffix += 1) {
    const candidate = `${base}_${suffix}`;
    if (!taken.has(candidate)) return candidate;
  }
}

/** `name` as a double-quoted SQL identifier. */
export function quoteIdentifier(name: string): string {
  if (name.includes('\0')) throw new Error(MESSAGES.identifier);
  return `"${name.replaceAll('"', '""')}"`;
}

const LF = 10;
const CR = 13;
const QUOTE = 39;
const DOUBLE_QUOTE = 34;
const HYPHEN = 45;
const SLASH = 47;
const STAR = 42;
const DOT = 46;

function isDigit(code: number): boolean {
  return code >= 48 && code <= 57;
}

function isWordStart(code: number): boolean {
  return (code >= 65 && code <= 90) || (code >= 97 && code <= 122) || code === 95;
}

function isWordChar(code: number): boolean {
  return isWordStart(code) || isDigit(code);
}

// The same class as the page's `\s` and String.prototype.trim.
const SPACE = /\s/;

function isSpace(text: string, at: number): boolean {
  return SPACE.test(text[at]!);
}

/** End of a quoted run opened at `start`; a doubled quote stays inside; unterminated runs to the end. */
function quotedEnd(text: string, start: number, quote: number): number {
  let at = start + 1;
  while (at < text.length) {
    if (text.charCodeAt(at) === quote) {
      if (text.charCodeAt(at + 1) === quote) {
        at += 2;
        continue;
      }
      return at + 1;
    }
    at += 1;
  }
  return text.length;
}

function tokenEnd(text: string, start: number): number {
  const code = text.charCodeAt(start);
  const next = text.charCodeAt(start + 1);
  if (code === HYPHEN && next === HYPHEN) {
    let at = start + 2;
    while (at < text.length) {
      const c = text.charCodeAt(at);
      if (c === CR || c === LF) break;
      at += 1;
    }
    return at;
  }
  if (code === SLASH && next === STAR) {
    const close = text.indexOf('*/', start + 2);
    return close < 0 ? text.length : close + 2;
  }
  if (code === QUOTE || code === DOUBLE_QUOTE) return quotedEnd(text, start, code);
  if (isWordStart(code)) {
    let at = start + 1;
    while (at < text.length && isWordChar(text.charCodeAt(at))) at += 1;
    return at;
  }
  if (isDigit(code)) {
    let at = start + 1;
    while (at < text.length && isDigit(text.charCodeAt(at))) at += 1;
    if (text.charCodeAt(at) === DOT && isDigit(text.charCodeAt(at + 1))) {
      at += 2;
      while (at < text.length && isDigit(text.charCodeAt(at))) at += 1;
    }
    return at;
  }
  if (isSpace(text, start)) {
    let at = start + 1;
    while (at < text.length && isSpace(text, at)) at += 1;
    return at;
  }
  // One other character; a surrogate pair stays whole so that no token holds half a character.
  if (code >= 0xd800 && code <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) return start + 2;
  return start + 1;
}

function kindOf(text: string): TokenKind {
  const first = text.charCodeAt(0);
  if (text.startsWith('--') || text.startsWith('/*')) return 'comment';
  if (first === QUOTE || first === DOUBLE_QUOTE) return 'string';
  if (isWordStart(first) && KEYWORDS.has(text.toLowerCase())) return 'keyword';
  if (isDigit(first)) return 'number';
  return '';
}

/** The tokens of `text`, in order; joined they give back `text` exactly. */
export function tokenizeSql(text: string): Token[] {
  const tokens: Token[] = [];
  let at = 0;
  while (at < text.length) {
    const end = tokenEnd(text, at);
    const piece = text.slice(at, end);
    tokens.push({ text: piece, kind: kindOf(piece) });
    at = end;
  }
  return tokens;
}

const TABLE_LIST = "SELECT name FROM (SHOW TABLES) WHERE name <> '_ko_result' ORDER BY name";

function rewrite(statement: string): string {
  if (/^(?:show|show\s+tables|pragma\s+show_tables)$/i.test(statement)) return TABLE_LIST;
  if (/^pragma\s+version$/i.test(statement)) return 'SELECT * FROM pragma_version()';
  return statement.replace(/^pragma\s+table_info\s*\(/i, 'SELECT * FROM pragma_table_info(');
}

const WRITE =
  /^(?:create(?:\s+or\s+replace)?(?:\s+(?:temp|temporary))?\s+(?:table|view)|drop\s+(?:table|view)|alter\s+(?:table|view)|insert\s+into|update|delete\s+from|truncate)\b/i;
const READ = /^(?:select|with|from|values|describe|summarize|show|table|pivot|unpivot)\b/i;
const EXPLAIN = /^explain(?:\s+analyze)?\s+(?:select|with|from)\b/i;
const UNSAFE_WRITE = /\breturning\b|\b_ko_/i;

function check(text: string): Statement {
  const write = WRITE.test(text);
  if (!write && !READ.test(text) && !EXPLAIN.test(text)) throw new Error(MESSAGES.disabled);
  if (write && UNSAFE_WRITE.test(text)) throw new Error(MESSAGES.internal);
  return { text, write };
}

/**
 * The statements of `text`, each trimmed, with comments turned into one space, shorthand rewritten
 * and its semicolon removed; fails on the first statement the page does not run.
 */
export function splitStatements(text: string): Statement[] {
  if (text.includes('\0') || text.length > SQL_LIMIT) throw new Error(MESSAGES.size);
  const tokens = tokenizeSql(text);
  tokens.push({ text: ';', kind: '' });
  const statements: Statement[] = [];
  let buffer = '';
  for (const token of tokens) {
    if (token.kind === 'comment') {
      buffer += ' ';
    } else if (token.text === ';') {
      const statement = rewrite(buffer.trim());
      buffer = '';
      if (statement !== '') statements.push(check(statement));
    } else {
      buffer += token.text;
    }
  }
  if (statements.length === 0) throw new Error(MESSAGES.empty);
  return statements;
}
