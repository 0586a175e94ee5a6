// Starts the real application for one test: its own HOME and XDG folders, its own process, driven
// through its web view by WebKitWebDriver. Everything started here is stopped by pid when the test
// ends, whether it passed or not; the folders (with the logs) are kept when it failed.

import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { test } from 'node:test';

import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '..', '..');
export const buildDir = path.resolve(process.env.KORVELLE_BUILD ?? path.join(sourceDir, 'build'));
export const appBinary = process.env.KORVELLE_APP ?? path.join(buildDir, 'app', 'korvelle');
export const toolDir = process.env.KORVELLE_E2E_TOOLS ?? path.join(buildDir, 'e2e');

// Every process this module started and has not yet seen exit; killed on the way out.
const running = new Map();
process.on('exit', () => {
    for (const [pid, group] of running) {
        try {
            process.kill(group ? -pid : pid, 'SIGKILL');
        } catch {
            // already gone
        }
    }
});

function track(child, group = false) {
    running.set(child.pid, group);
    child.on('exit', () => running.delete(child.pid));
    return child;
}

// Ends one process by its pid: SIGTERM, then SIGKILL when it has not exited within `grace` ms.
// A process started as the leader of its own group (`detached`) is ended with its group, which
// holds the helper processes it started (the web view's web and network processes).
export async function stop(child, grace = 3000) {
    if (!child) return;
    const target = child.detachedGroup ? -child.pid : child.pid;
    const signal = (name) => {
        try {
            process.kill(target, name);
            return true;
        } catch {
            return false;
        }
    };
    if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        if (signal('SIGTERM')) {
            const timer = sleep(grace).then(() => 'late');
            if ((await Promise.race([exited, timer])) === 'late') {
                signal('SIGKILL');
                await exited;
            }
        }
    }
    // The leader is gone; whatever of its group is left goes too.
    if (target < 0) signal('SIGKILL');
}

export async function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.unref();
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

// Waits until `probe` answers a truthy value, polling every `interval` ms, at most `timeout` ms.
export async function waitFor(probe, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
    const end = Date.now() + timeout;
    let last;
    for (;;) {
        try {
            const value = await probe();
            if (value) return value;
            last = value;
        } catch (error) {
            last = error;
        }
        if (Date.now() > end) {
            const detail = last instanceof Error ? last.message : JSON.stringify(last);
            throw new Error(`timed out after ${timeout} ms waiting for ${what} (last: ${detail})`);
        }
        await sleep(interval);
    }
}

// The web view's web process (where the page is laid out and painted): a descendant of the
// process `root`, or null when it has none (as between a crash and its replacement).
export function webProcess(root) {
    const queue = [root];
    while (queue.length > 0) {
        const pid = queue.shift();
        let children = '';
        try {
            children = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8');
        } catch {
            continue;
        }
        for (const child of children.trim().split(/\s+/).filter(Boolean)) {
            try {
                if (fs.readFileSync(`/proc/${child}/comm`, 'utf8').startsWith('WebKitWebProces')) return Number(child);
            } catch {
                continue; // gone meanwhile
            }
            queue.push(Number(child));
        }
    }
    return null;
}

export function run(file, args, options = {}) {
    return new Promise((resolve, reject) => {
        execFile(file, args, { timeout: 60000, maxBuffer: 64 << 20, ...options }, (error, stdout, stderr) => {
            if (error) {
                error.message += `\n${stderr}`;
                reject(error);
            } else {
                resolve(stdout);
            }
        });
    });
}

// Runs SQL in a scratch DuckDB database (the helper built beside the suite) and answers the last
// statement's result: { columns, rows } with every value as text or null.
export async function duck(...statements) {
    return JSON.parse(await run(path.join(toolDir, 'korvelle-e2e-sql'), statements));
}

// The folders of one test: a HOME with its XDG folders, a temporary folder and a data folder for
// the files the test opens and exports.
export function makeHome(prefix = 'korvelle-e2e-') {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    const dirs = {
        root,
        home: path.join(root, 'home'),
        data: path.join(root, 'home', '.local', 'share'),
        config: path.join(root, 'home', '.config'),
        cache: path.join(root, 'home', '.cache'),
        state: path.join(root, 'home', '.local', 'state'),
        runtime: path.join(root, 'runtime'),
        tmp: path.join(root, 'tmp'),
        files: path.join(root, 'files'),
        logs: path.join(root, 'logs'),
    };
    for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true });
    fs.chmodSync(dirs.runtime, 0o700);
    installOpener(dirs);
    return dirs;
}

// The default browser and text editor of the test's desktop: one program that only writes down
// what it was asked to open, one argument a line, into opened.txt of the test's folder.
function installOpener(dirs) {
    const script = path.join(dirs.root, 'opener');
    fs.writeFileSync(
        script,
        `#!/bin/sh\nfor arg in "$@"; do printf '%s\\n' "$arg"; done >> '${path.join(dirs.root, 'opened.txt')}'\n`,
    );
    fs.chmodSync(script, 0o755);
    const apps = path.join(dirs.data, 'applications');
    fs.mkdirSync(apps, { recursive: true });
    fs.writeFileSync(
        path.join(apps, 'korvelle-test-opener.desktop'),
        [
            '[Desktop Entry]',
            'Type=Application',
            'Name=Test opener',
            `Exec=${script} %u`,
            'MimeType=x-scheme-handler/http;x-scheme-handler/https;text/plain;',
            'NoDisplay=true',
            '',
        ].join('\n'),
    );
    fs.writeFileSync(
        path.join(dirs.config, 'mimeapps.list'),
        [
            '[Default Applications]',
            'x-scheme-handler/http=korvelle-test-opener.desktop',
            'x-scheme-handler/https=korvelle-test-opener.desktop',
            'text/plain=korvelle-test-opener.desktop',
            '',
        ].join('\n'),
    );
}

function environment(dirs, extra) {
    const env = { ...process.env };
    // Nothing of the caller's desktop session leaks into the test's.
    for (const key of Object.keys(env)) {
        if (key.startsWith('XDG_') || key.startsWith('KORVELLE_') || key.startsWith('WEBKIT_')) {
            delete env[key];
        }
    }
    return {
        ...env,
        HOME: dirs.home,
        XDG_DATA_HOME: dirs.data,
        XDG_CONFIG_HOME: dirs.config,
        XDG_CACHE_HOME: dirs.cache,
        XDG_STATE_HOME: dirs.state,
        XDG_RUNTIME_DIR: dirs.runtime,
        TMPDIR: dirs.tmp,
        NO_AT_BRIDGE: '1',
        GTK_A11Y: 'none',
        GSETTINGS_BACKEND: 'memory',
        MESA_SHADER_CACHE_DISABLE: 'true',
        GTK_USE_PORTAL: '0',
        ...extra,
    };
}

// The page's whole interface lives in the shadow root of the mount element; page scripts run with
// `root` bound to it.
const withRoot = (body) => `const root = document.querySelector('[data-korvelle]')?.shadowRoot; ${body}`;

export class App {
    constructor(dirs, options) {
        this.dirs = dirs;
        this.options = options;
        this.answers = path.join(dirs.root, 'dialog-answers.json');
        fs.writeFileSync(this.answers, '[]');
        this.process = null;
        this.driverProcess = null;
        this.driver = null;
        this.launches = 0;
    }

    // Starts the application (again, with the same HOME when called after `quit`) and opens a
    // WebDriver session on its window. Resolves once the page has mounted.
    async start() {
        this.launches += 1;
        const n = this.launches;
        const inspector = await freePort();
        const port = await freePort();
        const env = environment(this.dirs, {
            KORVELLE_AUTOMATION: '1',
            KORVELLE_DIALOG_ANSWERS: this.answers,
            KORVELLE_REQUEST_LOG: this.requestLog(n),
            WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
            ...(this.options.env ?? {}),
        });
        this.startedAt = performance.now();
        const appLog = fs.openSync(path.join(this.dirs.logs, `app-${n}.log`), 'w');
        // A launcher (a program and its arguments) starts the application in its place, e.g.
        // with other resource limits; it must exec the application, keeping its pid.
        const binary = this.options.binary ?? appBinary;
        const [program, ...args] = [...(this.options.launcher ?? []), binary];
        this.process = track(
            spawn(program, args, {
                env,
                cwd: this.dirs.files,
                stdio: ['ignore', appLog, appLog],
                detached: true,
            }),
            true,
        );
        this.process.detachedGroup = true;
        fs.closeSync(appLog);
        this.exit = new Promise((resolve) => this.process.once('exit', (code, signal) => resolve({ code, signal })));
        const driverLog = fs.openSync(path.join(this.dirs.logs, `driver-${n}.log`), 'w');
        this.driverProcess = track(
            spawn('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspector}`], {
                env,
                stdio: ['ignore', driverLog, driverLog],
            }),
        );
        fs.closeSync(driverLog);

        this.driverPort = port;
        await this.connect();
        await this.waitForMount();
        this.interactiveAt = performance.now();
        return this;
    }

    // Opens a WebDriver session on the application's window, once its inspector server listens.
    // Called again after the page's web process was replaced, which ends the previous session.
    async connect() {
        if (this.driver) {
            const driver = this.driver;
            this.driver = null;
            await Promise.race([driver.quit().catch(() => {}), sleep(3000)]);
        }
        this.driver = await waitFor(
            async () => {
                if (this.process.exitCode !== null || this.process.signalCode !== null) {
                    throw new Error(`the application exited (${this.process.exitCode ?? this.process.signalCode})`);
                }
                // The driver controls the application's one window; no capability is asked for.
                const executor = new Executor(new HttpClient(`http://127.0.0.1:${this.driverPort}`));
                const driver = WebDriver.createSession(executor, new Capabilities());
                await driver.getSession();
                return driver;
            },
            { timeout: 30000, interval: 50, what: 'a WebDriver session on the application' },
        );
        await this.driver.manage().setTimeouts({ script: 30000 });
    }

    async waitForMount(timeout = 20000) {
        await waitFor(() => this.js(withRoot('return !!root && !!root.querySelector(".korvelle");')), {
            timeout,
            what: 'the page to mount',
        });
    }

    // The application's visible top-level window: its X id, title and geometry.
    async window() {
        const xdotool = (...args) => run('xdotool', args.map(String));
        const ids = await waitFor(
            async () => (await xdotool('search', '--onlyvisible', '--pid', this.process.pid).catch(() => '')).trim(),
            { timeout: 10000, what: 'the application window' },
        );
        const id = ids.split('\n')[0];
        const geometry = Object.fromEntries(
            (await xdotool('getwindowgeometry', '--shell', id))
                .trim()
                .split('\n')
                .map((line) => line.split('='))
                .map(([k, v]) => [k, Number(v)]),
        );
        const name = (await xdotool('getwindowname', id)).trim();
        return { id, name, x: geometry.X, y: geometry.Y, width: geometry.WIDTH, height: geometry.HEIGHT };
    }

    // Closes the window as the user does (its close button) and waits for the process to end;
    // answers how it ended. Then stops whatever is left, like quit().
    async close(timeout = 10000) {
        const { id } = await this.window();
        if (this.driver) {
            const driver = this.driver;
            this.driver = null;
            await Promise.race([driver.quit().catch(() => {}), sleep(3000)]);
        }
        await run(path.join(toolDir, 'korvelle-e2e-close'), [id]);
        const ended = await Promise.race([this.exit, sleep(timeout).then(() => null)]);
        await this.quit();
        if (!ended) throw new Error(`the application did not end within ${timeout} ms of closing its window`);
        return ended;
    }

    // A later run with the same folders, after the window was closed as the user closes it.
    async restart() {
        const ended = await this.close();
        assert.deepEqual(ended, { code: 0, signal: null }, 'closing the window ends the application normally');
        await this.start();
    }

    // Closes the WebDriver session and ends the application and the driver by their pids.
    async quit() {
        if (this.driver) {
            const driver = this.driver;
            this.driver = null;
            await Promise.race([driver.quit().catch(() => {}), sleep(3000)]);
        }
        await stop(this.process);
        await stop(this.driverProcess);
    }

    // Script helpers. `js` runs in the page; `inRoot` runs with `root` bound to the shadow root.
    js(script, ...args) {
        return this.driver.executeScript(script, ...args);
    }

    // Calls a command through the page's bridge, as the page's host adapter does; answers the
    // decoded value, or throws an error carrying the command's error text.
    async invoke(command, args = {}) {
        const [ok, text] = await this.driver.executeAsyncScript(
            `const [command, args, done] = arguments;
             window.__KORVELLE_BRIDGE__.invoke(command, args).then(
               (answer) => done([true, answer]), (e) => done([false, e.message]));`,
            command,
            JSON.stringify(args),
        );
        if (!ok) throw new Error(text);
        return JSON.parse(text);
    }

    inRoot(body, ...args) {
        return this.js(withRoot(body), ...args);
    }

    // Waits until a page expression (with `root` and `args` bound) is truthy; answers its value.
    until(body, { args = [], timeout = 10000, what = body } = {}) {
        return waitFor(() => this.inRoot(`const args = [...arguments]; return (() => { ${body} })();`, ...args), {
            timeout,
            what,
        });
    }

    // A WebDriver element for the first match of a CSS selector inside the shadow root.
    async $(selector, { timeout = 10000 } = {}) {
        return waitFor(() => this.inRoot('return root.querySelector(arguments[0]);', selector), {
            timeout,
            what: `element ${selector}`,
        });
    }

    // A button (or any element of `selector`) whose trimmed text or accessible label is `label`.
    async button(label, { selector = 'button', timeout = 10000, enabled = true } = {}) {
        return waitFor(
            () =>
                this.inRoot(
                    `const [sel, label, enabled] = arguments;
                     return [...root.querySelectorAll(sel)].find((b) =>
                       (b.textContent.trim() === label || b.getAttribute('aria-label') === label) &&
                       (!enabled || !b.disabled)) ?? null;`,
                    selector,
                    label,
                    enabled,
                ),
            { timeout, what: `${enabled ? 'an enabled ' : ''}button "${label}"` },
        );
    }

    async click(label, options) {
        const element = await this.button(label, options);
        await element.click();
        return element;
    }

    text(selector) {
        return this.inRoot('return root.querySelector(arguments[0])?.textContent ?? null;', selector);
    }

    // The footer's status line, the error line and the busy state of the view.
    status() {
        return this.inRoot('return root.querySelector("footer [role=status]")?.textContent.trim() ?? null;');
    }

    error() {
        return this.inRoot('return root.querySelector("main > .error[role=alert] > span")?.textContent ?? "";');
    }

    async waitIdle(timeout = 20000) {
        await this.until('return root.querySelector(".korvelle")?.getAttribute("aria-busy") !== "true";', {
            timeout,
            what: 'the view to be idle',
        });
    }

    async waitStatus(expected, timeout = 20000) {
        return waitFor(
            async () => {
                const busy = await this.inRoot(
                    'return root.querySelector(".korvelle")?.getAttribute("aria-busy") === "true";',
                );
                const status = await this.status();
                return !busy && status === expected ? status : false;
            },
            {
                timeout,
                what: `status "${expected}" (now "${await this.status().catch(() => '?')}", error "${await this.error().catch(() => '?')}")`,
            },
        );
    }

    // Queues answers for the next native dialogs: a list of paths each, or null for a cancel.
    answer(...entries) {
        const queue = JSON.parse(fs.readFileSync(this.answers, 'utf8'));
        queue.push(...entries);
        fs.writeFileSync(this.answers, JSON.stringify(queue));
    }

    // The dialogs the application showed so far, as the hook logged them.
    dialogs() {
        const file = `${this.answers}.log`;
        if (!fs.existsSync(file)) return [];
        return fs
            .readFileSync(file, 'utf8')
            .split('\n')
            .filter(Boolean)
            .map((line) => JSON.parse(line));
    }

    requestLog(launch = this.launches) {
        return path.join(this.dirs.logs, `requests-${launch}.log`);
    }

    // The requests of the application's URL scheme during the current launch, in order, as the
    // shell logged them: [status, path].
    requests() {
        const file = this.requestLog();
        if (!fs.existsSync(file)) return [];
        return fs
            .readFileSync(file, 'utf8')
            .split('\n')
            .filter(Boolean)
            .map((line) => {
                const at = line.indexOf(' ');
                return [Number(line.slice(0, at)), line.slice(at + 1)];
            });
    }

    // What the test's default applications were asked to open, in order.
    opened() {
        const file = path.join(this.dirs.root, 'opened.txt');
        return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
    }

    logs() {
        return fs
            .readdirSync(this.dirs.logs)
            .map((name) => `--- ${name}\n${fs.readFileSync(path.join(this.dirs.logs, name), 'utf8').slice(-4000)}`)
            .join('\n');
    }
}

// Defines one end-to-end test: `body(app, t)` gets a started application with its own folders.
// However the test ends, the application and its driver are stopped by pid; when it failed, the
// error carries the tail of their logs and the folders are kept for a look, else they are removed.
export function scenario(name, options, body) {
    if (typeof options === 'function') {
        body = options;
        options = {};
    }
    const { timeout = 120000, ...launchOptions } = options;
    return test(name, { timeout }, async (t) => {
        const dirs = makeHome();
        const app = new App(dirs, launchOptions);
        try {
            if (!launchOptions.deferStart) await app.start();
            await body(app, t);
        } catch (error) {
            await app.quit();
            if (error instanceof Error) {
                error.message += `\n(test folders kept in ${dirs.root})\n${app.logs()}`;
            }
            throw error;
        }
        await app.quit();
        // The web view's helper processes may still be writing their caches as they go.
        fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    });
}
