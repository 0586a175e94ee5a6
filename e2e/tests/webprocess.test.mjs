// The page's web process ending abnormally (here: killed while a long query runs) does not leave
// a blank window and a query burning on: the query is interrupted, the page is loaded again and
// lists the tables the back end still holds.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

import { scenario, waitFor } from '../lib/harness.mjs';
import { explorer } from '../lib/flows.mjs';

// The processes whose parent is `pid` and whose name starts with `name`.
function children(pid, name) {
    const found = [];
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
            const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
            const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
            if (ppid === pid && comm.startsWith(name)) found.push(Number(entry));
        } catch {
            // gone meanwhile
        }
    }
    return found;
}

// CPU seconds the process has used so far (user and system, all its threads).
function cpuSeconds(pid) {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;
}

scenario('a crashed web process stops the running query and the page comes back with its tables', async (app) => {
    await app.click('Try sample orders');
    await app.waitStatus('Query complete');
    const sample = (await explorer(app)).map((entry) => entry.name);
    assert.deepEqual(sample, ['customers', 'orders']);

    // A query that runs until it is interrupted.
    await app.js(`window.__KORVELLE_BRIDGE__.invoke('run_query',
        JSON.stringify({ sql: 'select sum(i) from range(100000000000000) t(i)', id: 4242 }));`);
    await sleep(500);
    const pid = app.process.pid;
    const busy = cpuSeconds(pid);
    await sleep(1000);
    assert.ok(cpuSeconds(pid) - busy > 0.5, 'the query keeps the back end busy');

    const [web] = children(pid, 'WebKitWebProces');
    assert.ok(web, 'the web process of the window');
    process.kill(web, 'SIGKILL');

    // The page is loaded again in a new web process and lists the tables; the listing waits for
    // the session, so it shows that the query no longer holds it.
    await waitFor(() => children(pid, 'WebKitWebProces').some((p) => p !== web), { what: 'a new web process' });
    await app.connect();
    await app.waitForMount();
    await app.until('return root.querySelectorAll("aside .dataset").length === 2;', {
        what: 'the tables listed again',
    });
    assert.deepEqual(
        (await explorer(app)).map((entry) => entry.name),
        sample,
    );
    assert.equal(await app.status(), 'Ready');
    assert.equal(await app.error(), '');
    const idle = cpuSeconds(pid);
    await sleep(1000);
    assert.ok(cpuSeconds(pid) - idle < 0.3, `nothing runs on: ${cpuSeconds(pid) - idle} s of CPU in 1 s`);

    // The application works as before, and said once what happened.
    const answer = await app.invoke('run_query', { sql: 'select 42 as n', id: 1 });
    assert.deepEqual(answer.rows, [['42']]);
    const log = app.logs();
    assert.equal(log.match(/the page's web process crashed/g)?.length, 1, log);
});
