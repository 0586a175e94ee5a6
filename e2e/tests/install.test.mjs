// `cmake --install` into a temporary prefix: the program with the library it needs, its notices
// in share/korvelle, the desktop entry and its icon; the installed program finds its notices, and
// its window matches the entry and shows the icon.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { appBinary, buildDir, run, scenario, waitFor } from '../lib/harness.mjs';

const ID = 'app.korvelle.Korvelle';

function desktopEntry(file) {
    const lines = fs
        .readFileSync(file, 'utf8')
        .split('\n')
        .filter((line) => line && !line.startsWith('#'));
    assert.equal(lines[0], '[Desktop Entry]');
    return Object.fromEntries(
        lines.slice(1).map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
    );
}

scenario(
    'the installed program finds its notices; the desktop entry and icon are in place',
    { deferStart: true },
    async (app) => {
        const prefix = path.join(app.dirs.root, 'prefix');
        await run('cmake', ['--install', buildDir, '--prefix', prefix]);

        const program = path.join(prefix, 'bin', 'korvelle');
        fs.accessSync(program, fs.constants.X_OK);
        // Every library it needs resolves without the build tree.
        const libraries = await run('ldd', [program]);
        assert.doesNotMatch(libraries, /not found/);
        assert.match(libraries, new RegExp(`libduckdb\\.so => ${prefix}/bin/\\.\\./lib[^ ]*/korvelle/libduckdb\\.so`));

        const notices = path.join(prefix, 'share', 'korvelle', 'Third-party-notices.txt');
        const built = path.join(buildDir, 'share', 'korvelle', 'Third-party-notices.txt');
        assert.ok(fs.readFileSync(notices).equals(fs.readFileSync(built)), "the notices are the build's");

        const desktop = path.join(prefix, 'share', 'applications', `${ID}.desktop`);
        const entry = desktopEntry(desktop);
        assert.equal(entry.Type, 'Application');
        assert.equal(entry.Name, 'Korvelle Preview');
        assert.equal(entry.Exec, 'korvelle');
        assert.equal(entry.Icon, ID);
        assert.equal(entry.StartupWMClass, ID, 'desktops that match windows by class find the launcher');
        assert.deepEqual(entry.Categories.split(';').filter(Boolean), ['Development', 'Database']);
        assert.equal(entry.MimeType, undefined, 'the program opens no file named on its command line');
        execFileSync('desktop-file-validate', [desktop]);
        const icon = path.join(prefix, 'share', 'icons', 'hicolor', 'scalable', 'apps', `${ID}.svg`);

        // The installed layout as the program sees it: the program with the test hooks stands in for
        // the installed one (itself, in a build with the hooks) and looks up share/korvelle beside its
        // folder the same way.
        const hooked = path.join(prefix, 'bin', path.basename(appBinary));
        if (hooked !== program) {
            fs.copyFileSync(appBinary, hooked);
            fs.chmodSync(hooked, 0o755);
        }
        app.options.binary = hooked;
        await app.start();
        assert.deepEqual(await app.invoke('product_status'), { version: '0.6.0', notices: true, updates: false });
        assert.equal(await app.invoke('open_notices'), null);
        await waitFor(() => app.opened().length === 1, { what: 'the notices to open' });
        assert.equal(decodeURIComponent(app.opened()[0].replace(/^file:\/\//, '')), fs.realpathSync(notices));

        // The window matches its launcher by class (both parts of WM_CLASS) and shows the installed
        // icon, which the program finds beside it although the prefix is not a system data folder.
        const { id } = await app.window();
        const properties = await run('xprop', ['-id', id, '-notype', 'WM_CLASS', '_NET_WM_ICON']);
        assert.match(properties, new RegExp(`^WM_CLASS = "${ID}", "${ID}"$`, 'm'));
        const sizes = [...properties.matchAll(/Icon \((\d+) x (\d+)\)/g)].map(([, w, h]) => [Number(w), Number(h)]);
        assert.ok(sizes.length > 0, `the window has an icon: ${properties.slice(0, 200)}`);
        for (const [width, height] of sizes) assert.ok(width === height && width >= 16, `icon size ${width}x${height}`);

        // The icon is the page's logo.
        const logo = await app.inRoot('return root.querySelector("header img").src;');
        assert.equal(`data:image/svg+xml,${encodeURIComponent(fs.readFileSync(icon, 'utf8').trim())}`, logo);
    },
);
