// Starts the real application for one test: its own HOME and XDG folders, its own process, driven
// through its web view by WebKitWebDriver. Everything started here is stopped by pid when the test
// ends, whether it passed or not; the folders (with the logs) are kept when it failed.

import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { test } from 'node:test';

import { Builder } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '..', '..');
export const buildDir = path.resolve(process.env.KORVELLE_BUILD ?? path.join(sourceDir, 'build'));
export const appBinary = process.env.KORVELLE_APP ?? path.join(buildDir, 'app', 'korvelle');
export const toolDir = process.env.KORVELLE_E2E_TOOLS ?? path.join(buildDir, 'e2e');

// Every process this module started and has not yet seen exit; killed on the way out.
const running = new Map();
process.on('exit', () => {
    for (const pid of running.keys()) {
        try {
            process.kill(pid, 'SIGKILL');
        } catch {
            // already gone
        }
    }
});

function track(child, name) {
    running.set(child.pid, name);
    child.on('exit', () => running.delete(child.pid));
    return child;
}

// Ends one process by its pid: SIGTERM, then SIGKILL when it has not exited within `grace` ms.
export async function stop(child, grace = 3000) {
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    try {
        process.kill(child.pid, 'SIGTERM');
    } catch {
        return;
    }
    const timer = sleep(grace).then(() => 'late');
    if ((await Promise.race([exited, timer])) === 'late') {
        try {
            process.kill(child.pid, 'SIGKILL');
        } catch {
            // exited meanwhile
        }
        await exited;
    }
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
    return dirs;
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
        ...extra,
    };
}

// The page's whole interface lives in the shadow root of the mount element; page scripts run with
// `root` bound to it.
const withRoot = (body) =>
    `const root = document.querySelector('[data-korvelle]')?.shadowRoot; ${body}`;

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
            WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`,
            ...(this.options.env ?? {}),
        });
        this.startedAt = performance.now();
        const appLog = fs.openSync(path.join(this.dirs.logs, `app-${n}.log`), 'w');
        this.process = track(
            spawn(this.options.binary ?? appBinary, [], {
                env,
                cwd: this.dirs.files,
                stdio: ['ignore', appLog, appLog],
            }),
            'korvelle',
        );
        fs.closeSync(appLog);
        this.exit = new Promise((resolve) =>
            this.process.once('exit', (code, signal) => resolve({ code, signal })),
        );
        const driverLog = fs.openSync(path.join(this.dirs.logs, `driver-${n}.log`), 'w');
        this.driverProcess = track(
            spawn('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspector}`], {
                env,
                stdio: ['ignore', driverLog, driverLog],
            }),
            'WebKitWebDriver',
        );
        fs.closeSync(driverLog);

        // The session can be opened once the application's inspector server listens.
        this.driver = await waitFor(
            async () => {
                if (this.process.exitCode !== null || this.process.signalCode !== null) {
                    throw new Error(`the application exited (${this.process.exitCode ?? this.process.signalCode})`);
                }
                return new Builder()
                    .usingServer(`http://127.0.0.1:${port}`)
                    .withCapabilities({ browserName: 'korvelle' })
                    .build();
            },
            { timeout: 30000, interval: 100, what: 'a WebDriver session on the application' },
        );
        await this.driver.manage().setTimeouts({ script: 30000 });
        await this.waitForMount();
        this.interactiveAt = performance.now();
        return this;
    }

    async waitForMount(timeout = 20000) {
        await waitFor(() => this.js(withRoot('return !!root && !!root.querySelector(".korvelle");')), {
            timeout,
            what: 'the page to mount',
        });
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

    inRoot(body, ...args) {
        return this.js(withRoot(body), ...args);
    }

    // Waits until a page expression (with `root` and `args` bound) is truthy; answers its value.
    until(body, { args = [], timeout = 10000, what = body } = {}) {
        return waitFor(() => this.inRoot(`return (() => { ${body} })();`, ...args), { timeout, what });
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
                const busy = await this.inRoot('return root.querySelector(".korvelle")?.getAttribute("aria-busy") === "true";');
                const status = await this.status();
                return !busy && status === expected ? status : false;
            },
            { timeout, what: `status "${expected}" (now "${await this.status().catch(() => '?')}", error "${await this.error().catch(() => '?')}")` },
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
        fs.rmSync(dirs.root, { recursive: true, force: true });
    });
}
