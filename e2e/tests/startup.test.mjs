// Start-up: the window, the page served from the executable under its security policy and
// mounted in its shadow root, and the first state of the view.

import assert from 'node:assert/strict';

import { scenario } from '../lib/harness.mjs';

scenario('the window shows the embedded page mounted in its shadow root, with nothing else loaded', async (app) => {
    const window = await app.window();
    assert.equal(window.name, 'Korvelle Preview');
    assert.deepEqual([window.width, window.height], [1180, 790]);
    assert.equal(await app.driver.getTitle(), 'Korvelle');

    const page = await app.js(`
        const mount = document.querySelector('[data-korvelle]');
        const root = mount.shadowRoot;
        return {
          mounts: document.querySelectorAll('[data-korvelle]').length,
          mode: root.mode,
          sheets: root.adoptedStyleSheets.length,
          documentSheets: document.adoptedStyleSheets.length,
          lightChildren: mount.children.length,
          rendered: !!root.querySelector('.korvelle header'),
          protocol: location.protocol,
          path: location.pathname,
          // Everything that can load something, in the document and in the shadow root.
          scripts: [...document.scripts].map((s) => [s.type, new URL(s.src).pathname, s.textContent]),
          styles: [...document.querySelectorAll('style')].map((s) => [s.textContent, !!s.nonce || s.hasAttribute('nonce')]),
          loaders: [...document.querySelectorAll('link, iframe, object, embed, img, video, audio, source, base'),
                    ...root.querySelectorAll('link, iframe, object, embed, video, audio, source, base, style, script')]
            .map((e) => e.outerHTML.slice(0, 80)),
          images: [...root.querySelectorAll('img')].map((i) => i.src.slice(0, 5)),
          sheetUrls: [...root.adoptedStyleSheets[0].cssRules].map((r) => r.cssText)
            .flatMap((t) => [...t.matchAll(/url\\(([^)]*)\\)/g)].map((m) => m[1]))
            .filter((u) => !/^["']?data:/.test(u)),
          logo: (() => { const img = root.querySelector('header img'); return [img.src.startsWith('data:image/svg+xml,'), img.complete && img.naturalWidth > 0]; })(),
        };`);
    assert.equal(page.mounts, 1);
    assert.equal(page.mode, 'open');
    assert.equal(page.sheets, 1, 'one adopted sheet holds every style');
    assert.equal(page.documentSheets, 0);
    assert.equal(page.lightChildren, 0);
    assert.ok(page.rendered);
    assert.ok(
        !['http:', 'https:', 'file:'].includes(page.protocol),
        `served from the application, not ${page.protocol}`,
    );
    assert.equal(page.path, '/index.html');
    // The page loads its one script and nothing else: no other element fetches anything, the one
    // style element is the nonce'd reset, every image is a data: URI and the sheet names no file.
    assert.equal(page.scripts.length, 1);
    assert.equal(page.scripts[0][0], 'module');
    assert.match(page.scripts[0][1], /^\/assets\/[^/]+\.js$/);
    assert.deepEqual(page.styles, [['body{margin:0}', true]]);
    assert.deepEqual(page.loaders, []);
    assert.ok(page.images.length >= 1 && page.images.every((src) => src === 'data:'), `images ${page.images}`);
    assert.deepEqual(page.sheetUrls, []);
    // What the application's scheme was asked for, as its handler logged it: the page and its
    // script, once each, and nothing else.
    const requests = app.requests();
    assert.equal(requests.length, 2, `requests: ${JSON.stringify(requests)}`);
    assert.deepEqual(requests[0], [200, '/index.html']);
    assert.equal(requests[1][0], 200);
    assert.equal(requests[1][1], page.scripts[0][1]);
    assert.deepEqual(page.logo, [true, true], 'the logo is an inline picture and shows');

    // The first state of the view.
    assert.equal(await app.status(), 'Ready');
    assert.equal(await app.error(), '');
    assert.deepEqual(
        await app.inRoot('return [...root.querySelectorAll("[role=tab]")].map((t) => t.textContent.trim());'),
        ['Query 1'],
    );
    assert.equal(await app.text('.empty strong'), 'Drop local files here');
    assert.equal(await app.text('.empty p'), 'CSV, TSV, JSON, NDJSON, JSONL, Parquet');
});

scenario(
    'the security policy holds: no inline script or eval runs, and the page itself raises no violation',
    async (app) => {
        // Violations from here on are collected; the page's own work must cause none.
        await app.js(`
        window.__violations = [];
        document.addEventListener('securitypolicyviolation', (e) =>
          window.__violations.push(e.violatedDirective + ' ' + e.blockedURI), true);
        document.querySelector('[data-korvelle]').shadowRoot.addEventListener('securitypolicyviolation', (e) =>
          window.__violations.push(e.violatedDirective + ' ' + e.blockedURI), true);`);
        await app.click('Load sample');
        await app.waitStatus('Query complete');
        await (await app.$('.grid thead th[scope=col] button')).click();
        await app.click('Library');
        await app.until('return !!root.querySelector("dialog[open]");');
        await app.click('Close dialog', { selector: 'dialog[open] button' });
        await app.click('About Korvelle Preview');
        await app.until('return !!root.querySelector("dialog[open]");');
        await app.click('Close dialog', { selector: 'dialog[open] button' });
        await app.inRoot('root.querySelector("details.history").open = true;');
        assert.deepEqual(await app.js('return window.__violations;'), []);

        // What the policy forbids is refused.
        const refused = await app.js(`
        return new Promise((resolve) => {
          const seen = [];
          document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective));
          const script = document.createElement('script');
          script.textContent = 'window.__inline = true;';
          document.head.append(script);
          let evaluated = false;
          try { evaluated = eval('true'); } catch {}
          const frame = document.createElement('iframe');
          frame.src = 'data:text/html,<p>x</p>';
          document.body.append(frame);
          setTimeout(() => { frame.remove(); resolve({ inline: window.__inline === true, evaluated, seen }); }, 500);
        });`);
        assert.equal(refused.inline, false, 'an inline script does not run');
        assert.equal(refused.evaluated, false, 'eval is refused');
        assert.ok(refused.seen.length >= 2, `violations reported: ${refused.seen.join(', ')}`);
    },
);
