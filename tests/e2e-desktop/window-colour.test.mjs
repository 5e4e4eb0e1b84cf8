// The window opens in the page's own colour: after the user picks Light and closes the window,
// the next start shows the light background from its very first picture on the X server, before
// the page has painted, instead of the dark default; and the band along the window's edges, which
// resizes it, shows the page's colour rather than a frame of another.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build), VELKARI_SERVICE_BIN and VELKARI_X_WINDOW;
// CTest sets them.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { startXvfb, stopChild } from "./harness.mjs";
import { sleep, until, withSignedInWindow } from "./sessions-desktop-support.mjs";

const run = promisify(execFile);
const LIGHT = [0xfa, 0xf9, 0xf7];
const DARK = [0x1a, 0x1a, 0x1a];
const near = (a, b, tolerance = 6) => a.every((value, i) => Math.abs(value - b[i]) <= tolerance);

function readPpm(bytes) {
  const header = bytes.subarray(0, 64).toString("latin1").match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  if (!header) throw new Error("not a binary PPM");
  const width = Number(header[1]);
  const data = bytes.subarray(header[0].length);
  return { width, height: Number(header[2]), pixel: (x, y) => [...data.subarray((y * width + x) * 3, (y * width + x) * 3 + 3)] };
}

async function capture(display, file) {
  await run(process.env.VELKARI_X_WINDOW, ["capture", file], { env: { ...process.env, DISPLAY: display } });
  return readPpm(await readFile(file));
}

const pickLight = async (app) => {
  await app.execute(`document.querySelector('[data-part="sidebar"] [aria-label="Настройки"]').click(); return true;`);
  await app.waitFor(`return document.querySelector('[data-screen="settings"]') !== null`);
  await app.execute(`document.querySelector('[data-row="theme"] .select-trigger').click(); return true;`);
  await app.waitFor(`return document.querySelector('[role="listbox"]') !== null`);
  await app.execute(`[...document.querySelectorAll(".select-option")].find((o) => o.textContent === "Светлая").click(); return true;`);
  await app.waitFor(`return document.documentElement.dataset.theme === "light"`);
};

// Every edge pixel of the window (the resize band lies over the outer five) has the colour of
// the page a little further in, where nothing but the page is drawn.
function bandMatchesPage(picture, box) {
  const wrong = [];
  const check = (x, y, inX, inY) => {
    if (!near(picture.pixel(x, y), picture.pixel(inX, inY))) wrong.push([x, y, picture.pixel(x, y), picture.pixel(inX, inY)]);
  };
  for (let depth = 0; depth < 5; depth++) {
    for (let y = box.y + 40; y < box.y + box.height - 40; y += 7) {
      check(box.x + depth, y, box.x + 8, y);
      check(box.x + box.width - 1 - depth, y, box.x + box.width - 9, y);
    }
    for (let x = box.x + 40; x < box.x + box.width - 40; x += 7) check(x, box.y + box.height - 1 - depth, x, box.y + box.height - 9);
  }
  return wrong;
}

test("after Light is picked, the next window's first picture is already light, and its edges are the page's", async () => {
  await withSignedInWindow("window-colour", async ({ app, root, service }) => {
    await pickLight(app);
    const kept = join(root, "appdata", "velkari", "window-background");
    await until("the kept colour", async () => (await readFile(kept, "utf8").catch(() => "")) === "#faf9f7\n", 10000);

    // While the window runs, the band around the page already follows the new theme.
    await sleep(1200);
    const [x, y, width, height] = (await app.xWindow("geometry", "Velkari")).split(" ").map(Number);
    const running = await capture(app.display, join(root, "running.ppm"));
    assert.deepEqual(bandMatchesPage(running, { x, y, width, height }).slice(0, 5), []);
    // The page's storage reaches the disk on the web view's own schedule.
    await sleep(2000);
    await app.stop();

    // The next start, on the same home, runs the host itself, so that the screen can be read from
    // before the window maps; the X server's empty screen is black.
    const xvfb = await startXvfb("1600x1000x24");
    const env = {
      ...process.env,
      DISPLAY: xvfb.display,
      NO_AT_BRIDGE: "1",
      GTK_A11Y: "none",
      APPDATA: join(root, "appdata"),
      XDG_CONFIG_HOME: join(root, "config"),
      XDG_DATA_HOME: join(root, "data"),
      XDG_CACHE_HOME: join(root, "cache"),
      XDG_RUNTIME_DIR: join(root, "runtime"),
      VELKARI_TEST_SERVICE_ORIGIN: service.origin,
      VELKARI_SERVICE_ORIGIN: service.origin,
    };
    const host = spawn(process.env.VELKARI_DESKTOP_BINARY, [], { env, stdio: "ignore", detached: true });
    try {
      let first = null;
      const end = Date.now() + 20000;
      while (!first && Date.now() < end && host.exitCode === null) {
        const picture = await capture(xvfb.display, join(root, "start.ppm"));
        const lit = [];
        for (let py = 0; py < picture.height; py += 4) {
          for (let px = 0; px < picture.width; px += 4) {
            const value = picture.pixel(px, py);
            if (value.some((channel) => channel > 0)) lit.push(value);
          }
        }
        if (lit.length > 0) first = lit;
      }
      assert.ok(first, "the window never appeared on the screen");
      const dark = first.filter((value) => near(value, DARK, 10)).length;
      const light = first.filter((value) => near(value, LIGHT)).length;
      assert.equal(dark, 0, `the first picture of the window holds ${dark} dark pixels`);
      assert.ok(light > first.length * 0.9, `the first picture of the window is not the light colour: ${light} of ${first.length}`);

      // Once the page has painted, the band still shows the page's colour.
      await sleep(4000);
      const [sx, sy, sw, sh] = (
        await run(process.env.VELKARI_X_WINDOW, ["geometry", "Velkari"], { env: { ...process.env, DISPLAY: xvfb.display } })
      ).stdout.trim().split(" ").map(Number);
      const painted = await capture(xvfb.display, join(root, "painted.ppm"));
      assert.deepEqual(bandMatchesPage(painted, { x: sx, y: sy, width: sw, height: sh }).slice(0, 5), []);
      assert.ok(near(painted.pixel(sx + sw - 20, sy + Math.round(sh / 2)), LIGHT), "the page is drawn light");
    } finally {
      await stopChild(host);
      await stopChild(xvfb.child);
    }
  });
});
