// The end-to-end tests' lint rules; scripts/lint runs them beside Prettier, which owns all formatting.
import js from '@eslint/js';
import prettier from 'eslint-config-prettier';
import { defineConfig } from 'eslint/config';
import globals from 'globals';

// The same rule for constants as the page's (ui/eslint.config.js).
const MODULE_CONST =
    ':matches(Program, ExportNamedDeclaration) > VariableDeclaration[kind="const"] > VariableDeclarator';
const NOT_UPPER = 'Identifier.id:not([name=/^[A-Z][A-Z0-9_]*$/])';
const CONSTANT_NAMES = [
    `${MODULE_CONST}[init.type="Literal"] > ${NOT_UPPER}`,
    `${MODULE_CONST}[init.type="TemplateLiteral"][init.expressions.length=0] > ${NOT_UPPER}`,
    `${MODULE_CONST}[init.type="UnaryExpression"][init.argument.type="Literal"] > ${NOT_UPPER}`,
].map((selector) => ({ selector, message: 'Name a module-level constant with a written-out value in UPPER_CASE.' }));

export default defineConfig(
    { ignores: ['node_modules/'] },
    js.configs.recommended,
    {
        languageOptions: { globals: { ...globals.node, ...globals.browser } },
        rules: {
            'no-restricted-syntax': ['error', ...CONSTANT_NAMES],
            // A leading underscore marks a parameter a signature needs but the body does not.
            'no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
        },
    },
    prettier,
);
