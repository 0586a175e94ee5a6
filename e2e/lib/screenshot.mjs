// What the web view actually painted: a WebDriver screenshot of the window's page, decoded to RGBA
// pixels, read at page coordinates (CSS pixels, scaled to the screenshot's device pixels).

import zlib from 'node:zlib';

// Decodes an 8-bit, non-interlaced RGB or RGBA PNG (what WebKitWebDriver answers) to RGBA rows.
export function decodePng(buffer) {
    const SIGNATURE = '89504e470d0a1a0a';
    if (buffer.subarray(0, 8).toString('hex') !== SIGNATURE) throw new Error('not a PNG');
    let width = 0;
    let height = 0;
    let channels = 0;
    const data = [];
    for (let at = 8; at < buffer.length;) {
        const length = buffer.readUInt32BE(at);
        const type = buffer.toString('latin1', at + 4, at + 8);
        const body = buffer.subarray(at + 8, at + 8 + length);
        if (type === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            const [depth, colour, , , interlace] = body.subarray(8, 13);
            channels = { 2: 3, 6: 4 }[colour];
            if (depth !== 8 || !channels || interlace !== 0) {
                throw new Error(`unsupported PNG (depth ${depth}, colour type ${colour}, interlace ${interlace})`);
            }
        } else if (type === 'IDAT') {
            data.push(body);
        } else if (type === 'IEND') {
            break;
        }
        at += 12 + length;
    }
    const raw = zlib.inflateSync(Buffer.concat(data));
    const stride = width * channels;
    const rows = Buffer.alloc(height * stride);
    for (let y = 0; y < height; y++) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        const out = rows.subarray(y * stride, (y + 1) * stride);
        const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
        for (let x = 0; x < stride; x++) {
            const a = x >= channels ? out[x - channels] : 0;
            const b = up[x];
            const c = x >= channels ? up[x - channels] : 0;
            let predicted = 0;
            if (filter === 1) predicted = a;
            else if (filter === 2) predicted = b;
            else if (filter === 3) predicted = (a + b) >> 1;
            else if (filter === 4) {
                const p = a + b - c;
                const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            } else if (filter !== 0) throw new Error(`bad PNG filter ${filter}`);
            out[x] = (line[x] + predicted) & 0xff;
        }
    }
    return { width, height, channels, rows };
}

// The page as painted now. `at(x, y)` answers the colour at a page point (CSS pixels) as
// '#rrggbb'.
//
// Without accelerated compositing (as on software rendering) the web view takes a screenshot only
// at its next rendering update, which an idle page never has: an invisible change (a transparent
// outline, on and off) every 100 ms brings one until the screenshot is there.
export async function screenshot(app) {
    await app.js(`window.__screenshotNudge = setInterval(() => {
        const style = document.body.style;
        style.outline = style.outline ? '' : '1px solid transparent';
    }, 100);`);
    let taken;
    try {
        taken = await app.driver.takeScreenshot();
    } finally {
        await app.js('clearInterval(window.__screenshotNudge); document.body.style.outline = "";');
    }
    const png = decodePng(Buffer.from(taken, 'base64'));
    const pageWidth = await app.js('return window.innerWidth;');
    const scale = png.width / pageWidth;
    const at = (x, y) => {
        const px = Math.min(png.width - 1, Math.floor(x * scale));
        const py = Math.min(png.height - 1, Math.floor(y * scale));
        const i = (py * png.width + px) * png.channels;
        return `#${[0, 1, 2].map((k) => png.rows[i + k].toString(16).padStart(2, '0')).join('')}`;
    };
    return { at, scale, width: png.width, height: png.height };
}

// The distance between two '#rrggbb' colours: the largest difference of one channel.
export function colourDistance(a, b) {
    const channels = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    const [x, y] = [channels(a), channels(b)];
    return Math.max(...x.map((v, i) => Math.abs(v - y[i])));
}
