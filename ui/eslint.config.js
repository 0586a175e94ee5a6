// The page's lint rules; scripts/lint runs them beside Prettier, which owns all formatting.
import js from '@eslint/js';
import prettier from 'eslint-config-prettier';
import { defineConfig } from 'eslint/config';
import vue from 'eslint-plugin-vue';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// A module-level constant whose value is written out (a number, a text, a pattern) is named
// UPPER_CASE, as kName marks the same in the back end; whatever is computed stays camelCase.
const MODULE_CONST =
  ':matches(Program, ExportNamedDeclaration) > VariableDeclaration[kind="const"] > VariableDeclarator';
const NOT_UPPER = 'Identifier.id:not([name=/^[A-Z][A-Z0-9_]*$/])';
const CONSTANT_NAMES = [
  `${MODULE_CONST}[init.type="Literal"] > ${NOT_UPPER}`,
  `${MODULE_CONST}[init.type="TemplateLiteral"][init.expressions.length=0] > ${NOT_UPPER}`,
  `${MODULE_CONST}[init.type="UnaryExpression"][init.argument.type="Literal"] > ${NOT_UPPER}`,
].map((selector) => ({ selector, message: 'Name a module-level constant with a written-out value in UPPER_CASE.' }));

export default defineConfig(
  { ignores: ['dist/', 'node_modules/'] },
  js.configs.recommended,
  tseslint.configs.recommended,
  vue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    languageOptions: { globals: globals.browser },
  },
  {
    files: ['scripts/**', 'vite.config.ts'],
    languageOptions: { globals: globals.node },
  },
  {
    rules: {
      'no-restricted-syntax': ['error', ...CONSTANT_NAMES],
      // A leading underscore marks a parameter a signature needs but the body does not, as the
      // compiler's noUnusedParameters also reads it.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  prettier,
);
