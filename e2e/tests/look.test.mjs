// The look as the web view paints it, read from screenshots: the page's selects in both themes.

import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';

import { dialogClick, dialogClosed } from '../lib/flows.mjs';
import { scenario } from '../lib/harness.mjs';
import { colourDistance, screenshot } from '../lib/screenshot.mjs';

const THEMES = {
    light: { page: '#ffffff', line: '#dce2eb' },
    dark: { page: '#131b29', line: '#334055' },
};

// Brings one of the page's selects on screen, by its accessible label or its form label.
const SELECTS = {
    'Export format': {
        show: async () => {},
        find: 'root.querySelector(\'select[aria-label="Export format"]\')',
        hide: async () => {},
    },
    'History storage': {
        show: (app) => app.inRoot('root.querySelector("details.history").open = true;'),
        find: 'root.querySelector(\'select[aria-label="History storage"]\')',
        hide: (app) => app.inRoot('root.querySelector("details.history").open = false;'),
    },
    Appearance: {
        show: async (app) => {
            await app.click('Preferences');
            await app.until('return !!root.querySelector("dialog[open] form select");');
        },
        find: 'root.querySelector("dialog[open] form select")',
        hide: async (app) => {
            await dialogClick(app, 'Close dialog');
            await dialogClosed(app);
        },
    },
};

// The painted colours of a select: inside its left padding, on its left border, and all of the part
// right of its text, where the marker sits.
async function paint(app, name) {
    const { find } = SELECTS[name];
    const box = await app.until(
        `const s = ${find}; if (!s || s.disabled) return null; const r = s.getBoundingClientRect();
         return r.width > 0 ? { left: r.left, top: r.top, width: r.width, height: r.height } : null;`,
        { what: `the ${name} select on screen` },
    );
    const shot = await screenshot(app);
    const middle = box.top + box.height / 2;
    const marker = [];
    for (let x = box.left + box.width - 22; x < box.left + box.width - 3; x += 1 / shot.scale) {
        for (let y = box.top + 6; y < box.top + box.height - 6; y += 1 / shot.scale) marker.push(shot.at(x, y));
    }
    return { inside: shot.at(box.left + 4, middle), border: shot.at(box.left + 0.5, middle), marker };
}

// What is wrong with the painted select, or null. The web view paints in its own time (the marker is
// an image it decodes first): a few screenshots are taken before this is final.
async function paintFault(app, name, theme) {
    const colours = THEMES[theme];
    let fault = null;
    for (let attempt = 0; attempt < 10; attempt++) {
        const { inside, border, marker } = await paint(app, name);
        // The marker is a thin line, blended with the background where it crosses a pixel in part.
        const contrast = Math.max(...marker.map((c) => colourDistance(c, colours.page)));
        if (colourDistance(inside, colours.page) > 2) fault = `background ${inside}, not ${colours.page}`;
        else if (colourDistance(border, colours.line) > 24) fault = `border ${border}, not ${colours.line}`;
        else if (contrast < 96) fault = `no visible marker (contrast ${contrast})`;
        else return null;
        await sleep(200);
    }
    return `${name} select, ${theme} theme: ${fault}`;
}

scenario('the selects are painted in the colours of the theme, with a drop-down marker', async (app) => {
    await app.waitIdle();
    const faults = [];
    for (const theme of ['light', 'dark']) {
        for (const [name, { show, hide }] of Object.entries(SELECTS)) {
            await show(app);
            faults.push(await paintFault(app, name, theme));
            await hide(app);
        }
        if (theme === 'light') {
            await SELECTS.Appearance.show(app);
            await app.inRoot(
                `const s = root.querySelector("dialog[open] form select"); s.value = "Dark";
                 s.dispatchEvent(new Event("change", { bubbles: true }));`,
            );
            await dialogClick(app, 'Apply preferences');
            await dialogClosed(app);
            await app.until('return root.querySelector(".korvelle").classList.contains("dark");');
        }
    }
    assert.deepEqual(faults.filter(Boolean), []);
});
