// The window as the desktop shows it: the page fills a window without a frame (no title-bar
// strip, no border, nothing drawn around it), its edges still resize it, and the page's own title
// bar moves, maximises, minimises and closes it. Checked in the X server's picture of the screen,
// which holds everything the window draws, and with a real pointer, on a bare display and under a
// window manager.
//
// Needs VELKARI_DESKTOP_BINARY, VELKARI_SERVICE_BIN and VELKARI_X_WINDOW; CTest sets them.
import assert from "node:assert/strict";
import { readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, test } from "node:test";
import zlib from "node:zlib";
import { until, withSignedInWindow } from "./sessions-desktop-support.mjs";

// Pictures as {width, height, channels, data}: the X server's screen (binary PPM) and the page's
// own screenshot (PNG, 8-bit RGB or RGBA, as WebKit writes it).
function readPpm(bytes) {
  const header = bytes.subarray(0, 64).toString("latin1").match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  if (!header) throw new Error("not a binary PPM");
  return { width: Number(header[1]), height: Number(header[2]), channels: 3, data: bytes.subarray(header[0].length) };
}

function readPng(bytes) {
  let width = 0, height = 0, channels = 0;
  const idat = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || (body[9] !== 2 && body[9] !== 6) || body[12] !== 0) throw new Error("an unexpected PNG form");
      channels = body[9] === 6 ? 4 : 3;
    }
    if (type === "IDAT") idat.push(body);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const data = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const left = i >= channels ? data[y * stride + i - channels] : 0;
      const up = y > 0 ? data[(y - 1) * stride + i] : 0;
      const corner = y > 0 && i >= channels ? data[(y - 1) * stride + i - channels] : 0;
      let value = line[i];
      if (filter === 1) value += left;
      else if (filter === 2) value += up;
      else if (filter === 3) value += (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        value += pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      }
      data[y * stride + i] = value & 255;
    }
  }
  return { width, height, channels, data };
}

const pixel = (picture, x, y) => {
  const at = (y * picture.width + x) * picture.channels;
  return [picture.data[at], picture.data[at + 1], picture.data[at + 2]];
};
const near = (a, b, tolerance = 10) => a.every((value, i) => Math.abs(value - b[i]) <= tolerance);

async function geometry(app) {
  const [x, y, width, height] = (await app.xWindow("geometry", "Velkari")).split(" ").map(Number);
  return { x, y, width, height };
}

async function screenPicture(app, name) {
  const file = join(tmpdir(), `velkari-window-frame-${name}-${process.pid}.ppm`);
  await app.xWindow("capture", file);
  return { file, picture: readPpm(await readFile(file)) };
}

// A press, a hand's movement with the button held, and the release. The pause after the press
// gives the page's title bar time to ask the host for the move while the button is still down.
async function pull(app, from, by) {
  await app.xWindow("press", String(from.x), String(from.y));
  await new Promise((resolve) => setTimeout(resolve, 300));
  await app.xWindow("move", String(from.x + by.x), String(from.y + by.y));
  await app.xWindow("release");
}

async function settled(app, what, expected) {
  return until(what, async () => {
    const now = await geometry(app);
    return Object.entries(expected).every(([key, value]) => Math.abs(now[key] - value) <= 2) ? now : null;
  }, 5000).catch(async (error) => {
    throw new Error(`${error.message}: expected ${JSON.stringify(expected)}, the window is at ${JSON.stringify(await geometry(app))}`);
  });
}

for (const windowManager of [false, true]) {
  const where = windowManager ? "under a window manager" : "on a bare display";
  describe(`the window ${where}`, () => {
    test("shows the page and nothing else, and the page's edges and title bar move and size it", async () => {
      await withSignedInWindow(`frame-${windowManager ? "wm" : "bare"}`, async ({ app }) => {
        await app.waitFor(`return document.querySelector('.title-bar') !== null`);
        const box = await geometry(app);
        const viewport = await app.execute("return [innerWidth, innerHeight, devicePixelRatio]");
        assert.deepEqual([box.width, box.height], [viewport[0] * viewport[2], viewport[1] * viewport[2]],
          "the window is exactly as large as the page: no title-bar strip, no border");

        // The page's screenshot and the screen agree pixel for pixel over the whole window; a
        // strip above the page would shift every row, a border would paint the outer ones. A
        // few pixels may differ for what moves (a caret, a pulsing dot).
        const shotFile = join(tmpdir(), `velkari-window-frame-page-${process.pid}.png`);
        await app.screenshot(shotFile);
        const page = readPng(await readFile(shotFile));
        const { file, picture } = await screenPicture(app, windowManager ? "wm" : "bare");
        assert.deepEqual([page.width, page.height], [box.width, box.height]);
        let differing = 0;
        for (let y = 0; y < box.height; y++) {
          for (let x = 0; x < box.width; x++) {
            if (!near(pixel(picture, box.x + x, box.y + y), pixel(page, x, y))) differing++;
          }
        }
        assert.ok(differing <= box.width * box.height * 0.005,
          `${differing} pixels of the window differ from the page (the screen is in ${file}, the page in ${shotFile})`);
        // The edge rows and columns themselves, where a frame's border would be, match exactly.
        for (let i = 0; i < box.width; i++) {
          for (const y of [0, 1, box.height - 2, box.height - 1]) {
            assert.ok(near(pixel(picture, box.x + i, box.y + y), pixel(page, i, y), 6), `row ${y} at ${i} is the page's (${file})`);
          }
        }
        for (let i = 0; i < box.height; i++) {
          for (const x of [0, 1, box.width - 2, box.width - 1]) {
            assert.ok(near(pixel(picture, box.x + x, box.y + i), pixel(page, x, i), 6), `column ${x} at ${i} is the page's (${file})`);
          }
        }
        // Outside the window the screen is untouched: no frame, border or shadow around it.
        const background = pixel(picture, 0, 0);
        for (let ring = 1; ring <= 8; ring++) {
          for (let x = box.x - ring; x < box.x + box.width + ring; x += 7) {
            for (const y of [box.y - ring, box.y + box.height - 1 + ring]) {
              assert.deepEqual(pixel(picture, x, y), background, `nothing is drawn at ${x},${y} around the window (${file})`);
            }
          }
          for (let y = box.y - ring; y < box.y + box.height + ring; y += 7) {
            for (const x of [box.x - ring, box.x + box.width - 1 + ring]) {
              assert.deepEqual(pixel(picture, x, y), background, `nothing is drawn at ${x},${y} around the window (${file})`);
            }
          }
        }

        // The band along the edges resizes from where the pointer takes it; the point is two
        // pixels inside the window, over the page.
        let now = box;
        const pulls = [
          { what: "the right edge", at: (g) => ({ x: g.x + g.width - 2, y: g.y + g.height / 2 }), by: { x: 60, y: 0 },
            expect: (g) => ({ x: g.x, width: g.width + 60, height: g.height }) },
          { what: "the top edge", at: (g) => ({ x: g.x + g.width / 2, y: g.y + 1 }), by: { x: 0, y: -40 },
            expect: (g) => ({ y: g.y - 40, width: g.width, height: g.height + 40 }) },
          { what: "the bottom-left corner", at: (g) => ({ x: g.x + 2, y: g.y + g.height - 2 }), by: { x: -50, y: 30 },
            expect: (g) => ({ x: g.x - 50, y: g.y, width: g.width + 50, height: g.height + 30 }) },
          { what: "the title bar", at: (g) => ({ x: g.x + g.width / 2, y: g.y + 17 }), by: { x: 70, y: 45 },
            expect: (g) => ({ x: g.x + 70, y: g.y + 45, width: g.width, height: g.height }) },
        ];
        for (const step of pulls) {
          const from = step.at(now);
          await pull(app, { x: Math.round(from.x), y: Math.round(from.y) }, step.by);
          now = await settled(app, `a pull on ${step.what}`, step.expect(now));
        }

        const button = (name) => app.execute(
          `const r = document.querySelector('.title-bar-button[aria-label="${name}"]').getBoundingClientRect();
           return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`);
        if (windowManager) {
          // Maximising needs a window manager: on a bare display there is nothing to fill.
          const [mx, my] = await button("Развернуть");
          await app.xWindow("click", String(now.x + mx), String(now.y + my));
          await settled(app, "the maximise button", { x: 0, y: 0, width: 1600, height: 1000 });
          await app.xWindow("click", "800", "17", "2");
          await settled(app, "a double click on the maximised title bar", now);
          await app.xWindow("click", String(now.x + now.width / 2), String(now.y + 17), "2");
          await settled(app, "a double click on the title bar", { x: 0, y: 0, width: 1600, height: 1000 });
          await app.xWindow("click", "800", "17", "2");
          now = await settled(app, "a second double click", now);
          const [nx, ny] = await button("Свернуть");
          await app.xWindow("click", String(now.x + nx), String(now.y + ny));
          await until("the window to be minimised", async () => (await app.xWindow("state", "Velkari")) === "iconic", 5000);
        } else {
          const host = await app.hostPid();
          const [cx, cy] = await button("Закрыть");
          await app.xWindow("click", String(now.x + cx), String(now.y + cy));
          await until("the window to close", async () => {
            const stat = await readFile(`/proc/${host}/stat`, "utf8").catch(() => "");
            return !stat || /^\d+ \(.*\) Z/.test(stat);
          }, 10000);
        }
        // Kept only when a check failed, for a look at what the screen showed.
        await rm(file, { force: true });
        await rm(shotFile, { force: true });
      }, { windowManager });
    });
  });
}
