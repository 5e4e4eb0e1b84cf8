// Start-up and memory of the host against chromium --app on the same built page.
//   node measure.mjs --host BENCH_BINARY --dist UI_DIST [--runs 10] [--baseline OTHER_BENCH_BINARY]
// The host must be the bench executable (velkari-desktop-bench): it prints the wall-clock time of the first
// animation frame after the UI mounted. Chromium gets the same report from the same snippet,
// injected into the page by the loopback server that serves it here. A baseline, another bench
// build of the host (say, one with a change left out), runs in the same rounds, so the
// difference is not lost in the machine's drift between runs.
// Both programs run inside a private session bus, as on a desktop: without one the host would
// be charged for starting a bus of its own.

import { spawn } from "node:child_process";
import { mkdtemp, readFile, readdir, readlink, rm } from "node:fs/promises";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { parseArgs } from "node:util";

const { values } = parseArgs({
  options: { host: { type: "string" }, baseline: { type: "string" }, dist: { type: "string" }, runs: { type: "string", default: "10" }, "memory-runs": { type: "string", default: "5" } },
});
const runs = Number(values.runs);
const memoryRuns = Number(values["memory-runs"]);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const started = new Set();
process.on("exit", () => { for (const child of started) try { process.kill(-child.pid, "SIGKILL"); } catch {} });

function launch(command, args, env) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"], detached: true });
  started.add(child);
  child.on("exit", () => started.delete(child));
  child.stderr.resume();
  return child;
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once("exit", resolve));
  try { process.kill(-child.pid, "SIGTERM"); } catch { return; }
  if ((await Promise.race([gone, sleep(3000).then(() => "late")])) === "late") {
    try { process.kill(-child.pid, "SIGKILL"); } catch {}
    await gone;
  }
  // Grandchildren of the group (renderers, WebKit helpers) go with it.
  try { process.kill(-child.pid, "SIGKILL"); } catch {}
  await sleep(300);
}

async function startXvfb() {
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"], detached: true });
  started.add(child);
  const display = await new Promise((resolve, reject) => {
    let text = "";
    child.stdio[3].on("data", (chunk) => { text += chunk; if (text.includes("\n")) resolve(`:${text.trim()}`); });
    child.on("exit", () => reject(new Error("Xvfb did not start")));
  });
  return { child, display };
}

// Sum of proportional set sizes over a process and all its descendants.
async function treePss(root) {
  const parents = new Map();
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => "");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    if (fields.length > 2) parents.set(Number(entry), Number(fields[1]));
  }
  const tree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, parent] of parents) if (tree.has(parent) && !tree.has(pid)) { tree.add(pid); grew = true; }
  }
  let kib = 0;
  for (const pid of tree) {
    const rollup = await readFile(`/proc/${pid}/smaps_rollup`, "utf8").catch(() => "");
    const match = /^Pss:\s+(\d+) kB/m.exec(rollup);
    if (match) kib += Number(match[1]);
  }
  return { mib: kib / 1024, processes: tree.size };
}

const reportSnippet = `<script>(() => {
  const report = () => requestAnimationFrame(() => fetch("/__first-frame?t=" + Date.now()));
  const watch = () => {
    const root = document.getElementById("root");
    if (root.childElementCount > 0) return report();
    const observer = new MutationObserver(() => { if (root.childElementCount > 0) { observer.disconnect(); report(); } });
    observer.observe(root, { childList: true });
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", watch, { once: true }); else watch();
})();</script>`;

async function serveDist(dist) {
  const waiting = [];
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".json": "application/json" };
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, "http://127.0.0.1");
    if (url.pathname === "/__first-frame") {
      response.end();
      waiting.shift()?.(Number(url.searchParams.get("t")));
      return;
    }
    const file = path.join(dist, path.normalize(url.pathname === "/" ? "/index.html" : url.pathname));
    if (!file.startsWith(dist)) { response.statusCode = 404; return response.end(); }
    let body = await readFile(file).catch(() => null);
    if (!body) { response.statusCode = 404; return response.end(); }
    if (file.endsWith("index.html")) body = body.toString().replace("<head>", "<head>" + reportSnippet);
    response.setHeader("content-type", types[path.extname(file)] ?? "application/octet-stream");
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/index.html`, nextFrame: () => new Promise((resolve) => waiting.push(resolve)) };
}

function firstFrameFromHost(child) {
  return new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => {
      text += chunk;
      const match = /first-frame-epoch-ms=(\d+)/.exec(text);
      if (match) resolve(Number(match[1]));
    });
    child.on("exit", (code) => reject(new Error(`host exited with ${code} before its first frame`)));
  });
}

// Whether the web content process below the host runs in namespaces of its own (the sandbox).
async function webProcessSandboxed(root) {
  const tree = await descendants(root);
  const web = tree.filter((entry) => entry.name === "WebKitWebProces");
  if (!web.length) return "no web process found";
  const link = (pid, kind) => readlink(`/proc/${pid}/ns/${kind}`).catch(() => "");
  // Bubblewrap makes no user namespace for root, who needs none to mount; the host checks the same.
  const kinds = process.getuid() === 0 ? ["mnt"] : ["user", "mnt"];
  for (const { pid } of web) {
    for (const kind of kinds) if ((await link(pid, kind)) === (await link(root, kind))) return "no";
  }
  return process.getuid() === 0 ? "yes (own mount namespace; run as root, so no user namespace)" : "yes";
}

async function descendants(root) {
  const all = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => "");
    const close = stat.lastIndexOf(")");
    if (close < 0) continue;
    all.push({ pid: Number(entry), ppid: Number(stat.slice(close + 2).split(" ")[1]), name: stat.slice(stat.indexOf("(") + 1, close) });
  }
  const tree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const entry of all) if (tree.has(entry.ppid) && !tree.has(entry.pid)) { tree.add(entry.pid); grew = true; }
  }
  return all.filter((entry) => tree.has(entry.pid) && entry.pid !== root);
}

async function startSessionBus() {
  const child = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"], detached: true });
  started.add(child);
  const address = await new Promise((resolve, reject) => {
    let text = "";
    child.stdout.on("data", (chunk) => { text += chunk; if (text.includes("\n")) resolve(text.trim()); });
    child.on("exit", () => reject(new Error("dbus-daemon did not start")));
  });
  return { child, address };
}

// --password-store=basic: with a session bus but no keyring, chromium would wait for one.
const chromiumFlags = ["--no-sandbox", "--password-store=basic", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--window-size=1200,800"];

async function main() {
  const xvfb = await startXvfb();
  const bus = await startSessionBus();
  const page = await serveDist(path.resolve(values.dist));
  const env = { DISPLAY: xvfb.display, DBUS_SESSION_BUS_ADDRESS: bus.address, NO_AT_BRIDGE: "1", GTK_A11Y: "none" };
  const scratch = await mkdtemp(path.join(tmpdir(), "velkari-bench-"));
  const timeout = (ms) => sleep(ms).then(() => { throw new Error("no first frame within " + ms + " ms"); });

  async function hostRun(binary, index, hold) {
    const t0 = Date.now();
    const child = launch(binary, [], { ...env, APPDATA: path.join(scratch, `host-${index}`) });
    const frame = await Promise.race([firstFrameFromHost(child), timeout(30000)]);
    let memory, sandboxed;
    if (hold) {
      await sleep(5000 - (Date.now() - t0));
      memory = await treePss(child.pid);
      sandboxed = await webProcessSandboxed(child.pid);
    }
    await stop(child);
    return { ms: frame - t0, memory, sandboxed };
  }
  async function chromiumRun(index, hold) {
    const frameArrives = page.nextFrame();
    const t0 = Date.now();
    const child = launch("chromium", [...chromiumFlags, `--user-data-dir=${path.join(scratch, `chromium-${index}`)}`, `--app=${page.url}`], env);
    const frame = await Promise.race([frameArrives, timeout(30000)]);
    let memory;
    if (hold) { await sleep(5000 - (Date.now() - t0)); memory = await treePss(child.pid); }
    await stop(child);
    return { ms: frame - t0, memory };
  }

  // One unmeasured start of each warms the file cache for all alike.
  await hostRun(values.host, "warm", false);
  if (values.baseline) await hostRun(values.baseline, "warm-b", false);
  await chromiumRun("warm", false);
  const host = [], baseline = [], chromium = [], hostMemory = [], baselineMemory = [], chromiumMemory = [];
  const sandboxed = new Set();
  for (let i = 0; i < runs; i++) {
    host.push((await hostRun(values.host, i, false)).ms);
    if (values.baseline) baseline.push((await hostRun(values.baseline, `b${i}`, false)).ms);
    chromium.push((await chromiumRun(i, false)).ms);
  }
  for (let i = 0; i < memoryRuns; i++) {
    const run = await hostRun(values.host, `m${i}`, true);
    hostMemory.push(run.memory);
    sandboxed.add(run.sandboxed);
    if (values.baseline) baselineMemory.push((await hostRun(values.baseline, `mb${i}`, true)).memory);
    chromiumMemory.push((await chromiumRun(`m${i}`, true)).memory);
  }

  const h = median(host), c = median(chromium);
  const hm = median(hostMemory.map((m) => m.mib)), cm = median(chromiumMemory.map((m) => m.mib));
  console.log(`both inside a private session bus; web content sandbox of the host: ${[...sandboxed].join(", ")}`);
  console.log(`first paint, median of ${runs} (exec -> first animation frame after mount):`);
  console.log(`  velkari-desktop  ${h.toFixed(0)} ms   (runs: ${host.join(" ")})`);
  if (values.baseline) {
    const b = median(baseline);
    console.log(`  baseline         ${b.toFixed(0)} ms   (runs: ${baseline.join(" ")}; host - baseline: ${(h - b).toFixed(0)} ms)`);
  }
  console.log(`  chromium --app   ${c.toFixed(0)} ms   (runs: ${chromium.join(" ")})`);
  console.log(`  ratio            ${(h / c).toFixed(2)}x   (goal <= 0.5x)`);
  console.log(`idle PSS 5 s after start, median of ${memoryRuns}, summed over the process tree:`);
  const list = (samples) => samples.map((m) => m.mib.toFixed(0)).join(" ");
  console.log(`  velkari-desktop  ${hm.toFixed(0)} MiB over ${hostMemory[0].processes} processes   (runs: ${list(hostMemory)})`);
  if (values.baseline) {
    const bm = median(baselineMemory.map((m) => m.mib));
    console.log(`  baseline         ${bm.toFixed(0)} MiB over ${baselineMemory[0].processes} processes   (runs: ${list(baselineMemory)}; host - baseline: ${(hm - bm).toFixed(0)} MiB)`);
  }
  console.log(`  chromium --app   ${cm.toFixed(0)} MiB over ${chromiumMemory[0].processes} processes   (runs: ${list(chromiumMemory)})`);
  console.log(`  ratio            ${(hm / cm).toFixed(2)}x   (goal <= 0.6x)`);

  page.server.close();
  await stop(bus.child);
  await stop(xvfb.child);
  await rm(scratch, { recursive: true, force: true });
}

main().then(() => process.exit(0), (error) => { console.error(error.message); process.exit(1); });
