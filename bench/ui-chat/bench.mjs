// Measures the chat screen over a long stored conversation in the system chromium: the time to
// render and commit the screen, to its first drawn frame, the main-thread work of each typed
// character, and the number of DOM nodes (only the last messages of the column are drawn).
// Figures are printed, never compared with a threshold. Usage: node bench.mjs <ui folder> [messages]
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const [ui, countArg = "1000"] = process.argv.slice(2);
const count = Number(countArg);
const here = fileURLToPath(new URL(".", import.meta.url));
const load = (module) => import(pathToFileURL(join(ui, "node_modules", module)).href);
const { build } = await load("vite/dist/node/index.js");
const { chromium } = await load("playwright-core/index.mjs");

const out = mkdtempSync(join(tmpdir(), "velkari-chat-bench-"));
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
const ORIGIN = "http://localhost:1422";
const MOUNTS = 7;
const CHARACTERS = 60;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const p95 = (values) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * 0.95))];
const ms = (value) => `${value.toFixed(2)} ms`;

let browser;
try {
  const config = (await import(pathToFileURL(join(here, "vite.config.mjs")).href)).default;
  await build({ ...config, configFile: false, build: { ...config.build, outDir: out, chunkSizeWarningLimit: 100_000 } });

  browser = await chromium.launch({
    executablePath: process.env.VELKARI_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.route(`${ORIGIN}/**`, (route) => {
    let path = new URL(route.request().url()).pathname;
    if (path === "/") path = "/page.html";
    const file = join(out, path);
    if (!existsSync(file)) return route.fulfill({ status: 404 });
    return route.fulfill({ body: readFileSync(file), headers: { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" } });
  });
  // The page must never reach the network: every other request is refused.
  await page.route((url) => !url.href.startsWith(ORIGIN), (route) => route.abort());
  await page.goto(`${ORIGIN}/`);
  await page.waitForFunction(() => "__bench" in window);

  // The empty screen and a conversation of exactly one page show what the stored messages
  // beyond the drawn ones cost, apart from drawing the screen and its last messages.
  for (const size of [0, 20, count]) {
    const mounts = [];
    for (let i = 0; i < MOUNTS; i++) mounts.push(await page.evaluate((n) => window.__bench.mount(n), size));
    const last = mounts[mounts.length - 1];
    console.log(`chat screen over ${size} stored messages (${last.renderedMessages} drawn in the column): ` +
      `render and commit median ${ms(median(mounts.map((m) => m.committed)))}, to the first drawn frame ` +
      `median ${ms(median(mounts.map((m) => m.drawn)))} over ${MOUNTS} mounts (the first, cold: ${ms(mounts[0].committed)}); ` +
      `DOM nodes: ${last.nodes} in the screen, ${last.columnNodes} in the message column`);
  }

  const typing = await page.evaluate((n) => window.__bench.type(n), CHARACTERS);
  console.log(`typing ${CHARACTERS} characters: handled (event, render, commit) median ${ms(median(typing.handled))}, ` +
    `95th percentile ${ms(p95(typing.handled))}; ` +
    `to the next frame median ${ms(median(typing.framed))}`);
} finally {
  await browser?.close();
  rmSync(out, { recursive: true, force: true });
}
