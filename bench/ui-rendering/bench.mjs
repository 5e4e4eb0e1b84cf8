// Measures how the answer renderer keeps up with a long streamed answer in the system chromium:
// the work inside each display frame (update, React render and commit, style and layout), the
// long tasks of the run (the one-time Mermaid load among them), and the parser alone against a
// full parse of the whole text on every piece. Figures are printed, never compared with a
// threshold. Usage: node bench.mjs <ui folder> [answer size] [piece size] [pieces per frame]
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { extname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { longAnswer } from "./answer.mjs";

const [ui, sizeArg = "30000", pieceArg = "5", perFrameArg = "4"] = process.argv.slice(2);
const size = Number(sizeArg);
const pieceSize = Number(pieceArg);
const perFrame = Number(perFrameArg);
const here = fileURLToPath(new URL(".", import.meta.url));
const load = (module) => import(pathToFileURL(join(ui, "node_modules", module)).href);
const { build } = await load("vite/dist/node/index.js");
const { chromium } = await load("playwright-core/index.mjs");

const out = mkdtempSync(join(tmpdir(), "velkari-render-bench-"));
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const ORIGIN = "http://localhost:1421";

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), worst: sorted[sorted.length - 1] };
};
const ms = (value) => `${value.toFixed(2)} ms`;

let browser;
try {
  const config = (await import(pathToFileURL(join(here, "vite.config.mjs")).href)).default;
  await build({ ...config, configFile: false, build: { ...config.build, outDir: out } });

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
  await page.goto(`${ORIGIN}/`);
  await page.waitForFunction(() => "__bench" in window);

  const text = longAnswer(size);
  // Long tasks measure wall time, so a busy machine lengthens them; the load is printed with them.
  console.log(`machine load average (1 min): ${loadavg()[0].toFixed(1)}`);
  console.log(`answer: ${text.length} characters in ${pieceSize}-character pieces, ${perFrame} piece(s) per display frame`);

  const run = await page.evaluate(([t, p, f]) => window.__bench.stream(t, p, f), [text, pieceSize, perFrame]);
  const frame = stats(run.frames);
  console.log(`frames: ${run.frames.length}; main-thread work per frame: median ${ms(frame.median)}, ` +
    `95th percentile ${ms(frame.p95)}, worst ${ms(frame.worst)}`);
  const render = stats(run.renders);
  const layout = stats(run.layouts);
  console.log(`  of which update and React render: median ${ms(render.median)}, worst ${ms(render.worst)}; ` +
    `style and layout: median ${ms(layout.median)}, worst ${ms(layout.worst)}`);
  const chunk = run.mermaidChunk;
  const describe = (task) => {
    const nearMermaid = chunk && run.firstSvgAt !== null && task.start >= chunk.start - 50 && task.start <= run.firstSvgAt + 50;
    return `${task.duration.toFixed(0)} ms at ${(task.start / 1000).toFixed(2)} s${nearMermaid ? " (Mermaid load and first render)" : ""}`;
  };
  const longest = [...run.longTasks].sort((a, b) => b.duration - a.duration);
  const shown = longest.slice(0, 12).map(describe).join("; ");
  console.log(`tasks over 50 ms: ${longest.length}${longest.length === 0 ? "" : `; the longest: ${shown}`}`);
  console.log(chunk ? `Mermaid chunk fetched at ${(chunk.start / 1000).toFixed(2)} s` : "Mermaid chunk: not seen");
  const lit = run.highlighterChunk;
  console.log(`code blocks highlighted at the end: ${run.highlighted} of ${run.codeBlocks}; highlighter chunk ` +
    (lit ? `fetched at ${(lit.start / 1000).toFixed(2)} s` : "not seen"));
  const cost = await page.evaluate((t) => window.__bench.highlightCost(t), text);
  console.log(`highlighting alone: ${cost.blocks} blocks in ${ms(cost.total)} (worst block ${ms(cost.worst)}); ` +
    `one block of ${cost.limit} characters, the length limit: ${ms(cost.atLimit)}`);

  const parse = await page.evaluate(([t, p]) => window.__bench.compareParsers(t, p), [text, pieceSize]);
  console.log(`parser over ${parse.updates} updates: incremental total ${ms(parse.incremental.total)} ` +
    `(worst update ${ms(parse.incremental.worst)}); full re-parse total ${ms(parse.full.total)} ` +
    `(worst update ${ms(parse.full.worst)})`);
} finally {
  await browser?.close();
  rmSync(out, { recursive: true, force: true });
}
