// Measures the shell's start-up in the system chromium against the built UI. The page is served
// from memory under the development origin and finds no stored token, so it draws the sign-in
// screen without any network; what is timed is loading, parsing and the first drawing.
// Figures are printed, never compared with a threshold.
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { extname, join } from "node:path";
import { pathToFileURL } from "node:url";
import { gzipSync } from "node:zlib";

const [ui, dist] = process.argv.slice(2);
const { chromium } = await import(pathToFileURL(join(ui, "node_modules/playwright-core/index.mjs")).href);

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const ORIGIN = "http://localhost:1420";
const RUNS = 15;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;

const browser = await chromium.launch({
  executablePath: process.env.VELKARI_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});

try {
  const timings = [];
  let firstLoad = null;
  for (let run = 0; run < RUNS; run++) {
    const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
    const page = await context.newPage();
    const loaded = new Map();
    await page.route(`${ORIGIN}/**`, (route) => {
      let path = new URL(route.request().url()).pathname;
      if (path === "/") path = "/index.html";
      const file = join(dist, path);
      if (!existsSync(file)) return route.fulfill({ status: 404 });
      const body = readFileSync(file);
      loaded.set(path, body);
      return route.fulfill({ body, headers: { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" } });
    });
    await page.addInitScript(() => {
      window.__VELKARI_CONFIG__ = { serviceOrigin: "http://127.0.0.1:9" };
      // A host without a user token, answering with JSON text as the real bridge does.
      window.webkit = { messageHandlers: { velkari: { postMessage: async (m) => (m.cmd === "has_user_token" ? "false" : "null") } } };
      // The moment the sign-in screen is in the document, then the frame that draws it.
      new MutationObserver((_, observer) => {
        if (document.querySelector('[data-screen="login"]')) {
          observer.disconnect();
          requestAnimationFrame(() => requestAnimationFrame(() => (window.__drawnAt = performance.now())));
        }
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(`${ORIGIN}/`);
    await page.waitForFunction(() => window.__drawnAt !== undefined);
    timings.push(await page.evaluate(() => window.__drawnAt));
    firstLoad ??= new Map(loaded);
    await context.close();
  }

  const all = readdirSync(join(dist, "assets")).map((name) => ["/assets/" + name, readFileSync(join(dist, "assets", name))]);
  const sum = (entries, pack) => entries.reduce((total, [, body]) => total + (pack ? gzipSync(body).length : body.length), 0);
  const before = [...firstLoad.entries()];
  const later = all.filter(([path]) => !firstLoad.has(path));

  console.log(`first screen: ${before.length} files, ${kib(sum(before, false))} (${kib(sum(before, true))} gzip)`);
  console.log(`loaded on first use (chat, settings and what they pull in): ${later.length} files, ` +
    `${kib(sum(later, false))} (${kib(sum(later, true))} gzip)`);
  console.log(`navigation to drawn sign-in screen: median ${median(timings).toFixed(0)} ms, ` +
    `min ${Math.min(...timings).toFixed(0)} ms, max ${Math.max(...timings).toFixed(0)} ms over ${RUNS} fresh pages`);
} finally {
  await browser.close();
}
