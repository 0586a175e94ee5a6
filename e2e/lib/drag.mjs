// A real drag and drop: a small GTK window offers the files as text/uri-list and xdotool drags
// them with the X pointer onto the application's window, as from a file manager.

import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';

import { run, stop, toolDir, waitFor } from './harness.mjs';

const xdotool = (...args) => run('xdotool', args.map(String));

export async function dragFiles(app, files) {
    const target = await app.window();
    const source = spawn(path.join(toolDir, 'korvelle-e2e-drag'), [target.x + target.width + 40, 100, ...files], {
        env: { ...process.env, NO_AT_BRIDGE: '1' },
        stdio: ['ignore', 'pipe', 'inherit'],
    });
    const lines = readline.createInterface({ input: source.stdout });
    const said = [];
    lines.on('line', (line) => said.push(line));
    try {
        const ready = await waitFor(() => said.find((l) => l.startsWith('ready')), {
            timeout: 10000,
            what: 'the drag source window',
        });
        const [, sx, sy] = ready.split(' ').map(Number);
        const tx = Math.round(target.x + target.width / 2);
        const ty = Math.round(target.y + target.height * 0.7);
        await xdotool('mousemove', '--sync', sx, sy);
        await sleep(100);
        await xdotool('mousedown', '1');
        // Past GTK's drag threshold first, then across to the target in steps, so that both sides
        // of the drag protocol see the pointer move.
        const steps = 12;
        for (let i = 1; i <= steps; i += 1) {
            await xdotool(
                'mousemove',
                Math.round(sx + ((tx - sx) * i) / steps),
                Math.round(sy + ((ty - sy) * i) / steps),
            );
            await sleep(40);
        }
        for (let i = 0; i < 5; i += 1) {
            await xdotool('mousemove', tx + (i % 2), ty);
            await sleep(60);
        }
        await xdotool('mouseup', '1');
        await waitFor(() => said.some((l) => l === 'dropped' || l.startsWith('cancelled')), {
            timeout: 10000,
            what: 'the drag to end',
        });
        if (!said.includes('dropped')) throw new Error(`the drag did not end in a drop: ${said.join(' | ')}`);
    } finally {
        await stop(source, 1000);
    }
}
