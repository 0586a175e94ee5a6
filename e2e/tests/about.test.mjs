// The About dialog: the version, the product page and the notices file, opened through the test
// desktop's default applications.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after } from 'node:test';

import { appBinary, scenario, waitFor } from '../lib/harness.mjs';
import { dialogClosed } from '../lib/flows.mjs';

scenario(
    'About shows the version and opens the product page and the notices in the default applications',
    async (app) => {
        await app.click('About Korvelle Preview');
        await app.until(
            'return root.querySelector("dialog[open]")?.getAttribute("aria-label") === "About Korvelle Preview";',
        );
        await app.until('return root.querySelector("dialog[open] .section small")?.textContent === "v0.6.0";');
        const content = await app.inRoot(`
        const dialog = root.querySelector('dialog[open]');
        dialog.querySelector('details.product-about').open = true;
        return { text: [...dialog.querySelectorAll('details p')].map((p) => p.textContent),
                 buttons: [...dialog.querySelectorAll('details button')].map((b) => b.textContent.trim()),
                 headings: [...dialog.querySelectorAll('h3')].map((h) => h.textContent) };`);
        assert.deepEqual(content.text, [
            'Version 0.6.0 · Pellmark Technology',
            'Built with DuckDB. Your SQL and data files stay on this device.',
        ]);
        assert.equal(content.buttons.length, 2);
        assert.equal(content.buttons[1], 'Third-party notices');
        assert.deepEqual(content.headings, [], 'this build offers no updates');

        await app.click(content.buttons[0], { selector: 'dialog[open] details button' });
        await waitFor(() => app.opened().length === 1, { what: 'the product page to open' });
        assert.match(app.opened()[0], /^https:\/\/[^/@]+\//);

        await app.click('Third-party notices', { selector: 'dialog[open] details button' });
        await waitFor(() => app.opened().length === 2, { what: 'the notices to open' });
        const notices = app.opened()[1].replace(/^file:\/\//, '');
        assert.match(notices, /\/Third-party-notices\.txt$/);
        assert.ok(fs.statSync(decodeURIComponent(notices)).isFile());
        assert.equal(await app.inRoot('return root.querySelector("dialog[open] .error")?.textContent ?? "";'), '');

        // Escape closes it.
        await app.js('document.activeElement?.blur();');
        await (await app.$('dialog[open]')).sendKeys('\uE00C');
        await dialogClosed(app);
    },
);

// An installation without the notices file (the executable alone in a folder of its own).
const lonely = fs.mkdtempSync(path.join(os.tmpdir(), 'korvelle-e2e-bin-'));
fs.mkdirSync(path.join(lonely, 'bin'));
fs.copyFileSync(appBinary, path.join(lonely, 'bin', 'korvelle'));
fs.chmodSync(path.join(lonely, 'bin', 'korvelle'), 0o755);
after(() => fs.rmSync(lonely, { recursive: true, force: true }));

scenario(
    'without the notices file the About block offers no notices button',
    { binary: path.join(lonely, 'bin', 'korvelle') },
    async (app) => {
        await app.click('About Korvelle Preview');
        await app.until('return root.querySelector("dialog[open] .section small")?.textContent === "v0.6.0";');
        const buttons = await app.inRoot(
            'return [...root.querySelectorAll("dialog[open] details button")].map((b) => b.textContent.trim());',
        );
        assert.equal(buttons.length, 1);
        assert.notEqual(buttons[0], 'Third-party notices');
    },
);
