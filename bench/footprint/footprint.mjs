// The whole app side by side with chromium --app: the same built UI, the same reference service,
// one private session bus (run.sh starts this script inside it), one Xvfb, runs alternating.
//   node footprint.mjs --host BENCH_BINARY --dist UI_DIST --service SERVICE_BINARY --seed SEED_TOOL
//        --ui UI_FOLDER [--runs 10] [--memory-runs 3] [--host-size BYTES] [--roundtrip TEXT]
// The host must be a bench build: the page then reports, through the velkariBench handler, the
// wall-clock time of the first animation frame after each screen is first drawn. Chromium gets a
// stand-in of that handler and of the host's command bridge, injected by the loopback server that
// serves it the same files. Figures are printed with the goals beside them, never compared.

import { spawn } from "node:child_process";
import { mkdtemp, readFile, readdir, rm, stat } from "node:fs/promises";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { parseArgs } from "node:util";

const { values } = parseArgs({
  options: {
    host: { type: "string" },
    dist: { type: "string" },
    service: { type: "string" },
    seed: { type: "string" },
    ui: { type: "string" },
    runs: { type: "string", default: "10" },
    "memory-runs": { type: "string", default: "3" },
    "host-size": { type: "string" },
    roundtrip: { type: "string" },
  },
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
for (const signal of ["SIGINT", "SIGTERM"]) process.once(signal, () => process.exit(1));

function launch(command, args, env) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"], detached: true });
  started.add(child);
  child.on("exit", () => started.delete(child));
  // A program that cannot be started is reported by the run that waits for it.
  child.on("error", (error) => { child.failure = error; started.delete(child); });
  child.stderr.resume();
  return child;
}

async function stop(child) {
  if (child.failure || child.exitCode !== null || child.signalCode !== null) return;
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

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => { const { port } = server.address(); server.close(() => resolve(port)); });
  });
}

// Sum of proportional set sizes over a process and all its descendants.
async function treePss(root) {
  const parents = new Map();
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const text = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => "");
    const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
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

async function startService(dir) {
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  const child = launch(values.service, ["--listen", `127.0.0.1:${port}`, "--db", path.join(dir, "service.db"), "--quiet"], {});
  for (const deadline = Date.now() + 15000; ;) {
    if (child.failure) throw child.failure;
    if (child.exitCode !== null) throw new Error("velkari-service exited at start");
    if (await fetch(`${origin}/health`).then((r) => r.ok, () => false)) break;
    if (Date.now() > deadline) throw new Error("velkari-service did not become healthy");
    await sleep(50);
  }
  return { origin, child };
}

// Signs a user in over HTTP alone, as the device-code flow does once a person approved it.
async function userToken(origin, email) {
  const { code, verify_url } = await (await fetch(`${origin}/auth/device-code`, { method: "POST" })).json();
  const approval = await fetch(`${origin}/auth/verify`, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ code: new URL(verify_url).searchParams.get("code") ?? code, email }),
  });
  if (approval.status !== 200) throw new Error(`approval answered ${approval.status}`);
  const answer = await (await fetch(`${origin}/auth/device-token?code=${encodeURIComponent(code)}`)).json();
  if (!answer.token) throw new Error(`sign-in ended ${answer.status}`);
  return answer.token;
}

// The browser tests' stand-in of the host's command bridge, bundled into one script for the page.
async function hostStandInScript(ui) {
  const { build } = await import(pathToFileURL(path.join(ui, "node_modules/rolldown/dist/index.mjs")).href);
  const built = await build({
    input: path.join(ui, "e2e/harness/host-stand-in.ts"),
    write: false,
    logLevel: "silent",
    output: { format: "iife", name: "VelkariHostStandIn" },
  });
  return built.output[0].code;
}

// The reference service answers the page's cross-origin requests only for the development origin,
// so Chromium is given that origin for the page, and it resolves to the loopback server below.
const PAGE_ORIGIN = "http://localhost:1420";

async function servePage(dist, serviceOrigin, standIn, tokens) {
  const waiting = [];
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".json": "application/json", ".woff2": "font/woff2" };
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, PAGE_ORIGIN);
    if (url.pathname === "/__mark") {
      response.end();
      const [screen, at] = (url.searchParams.get("m") ?? "").split(" ");
      for (const waiter of waiting.splice(0)) waiter({ screen, at: Number(at) });
      return;
    }
    const file = path.join(dist, path.normalize(url.pathname === "/" ? "/index.html" : url.pathname));
    if (!file.startsWith(dist)) { response.statusCode = 404; return response.end(); }
    let body = await readFile(file).catch(() => null);
    if (!body) { response.statusCode = 404; return response.end(); }
    if (file.endsWith("index.html")) {
      const files = url.searchParams.get("signed-in") === "1" ? { user_token: tokens.user, machine_token: tokens.machine } : {};
      // Without a daemon to find, the page skips starting one, as the bench build of the host does.
      const options = { files, daemonBinary: null };
      const head = `<script>window.__VELKARI_CONFIG__ = Object.freeze(${JSON.stringify({ serviceOrigin })});
${standIn}
VelkariHostStandIn.installHostStandIn(${JSON.stringify(options)});
window.webkit.messageHandlers.velkariBench = { postMessage: (m) => fetch("/__mark?m=" + encodeURIComponent(m)) };</script>`;
      body = body.toString().replace("<head>", "<head>" + head);
    }
    response.setHeader("content-type", types[path.extname(file)] ?? "application/octet-stream");
    response.setHeader("cache-control", "no-store");
    response.end(body);
  });
  const port = await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
  return { server, port, nextMark: () => new Promise((resolve) => waiting.push(resolve)) };
}

// Screen reports of the host arrive on its standard output.
function hostMarks(child) {
  const marks = [];
  const waiting = [];
  let text = "";
  child.stdout.on("data", (chunk) => {
    text += chunk;
    for (let end; (end = text.indexOf("\n")) >= 0; text = text.slice(end + 1)) {
      const match = /first-frame-epoch-ms=([a-z]+) (\d+)/.exec(text.slice(0, end));
      if (!match) continue;
      marks.push({ screen: match[1], at: Number(match[2]) });
      for (const waiter of waiting.splice(0)) waiter();
    }
  });
  return async (screen, ms) => {
    const deadline = Date.now() + ms;
    for (;;) {
      const found = marks.find((m) => m.screen === screen);
      if (found) return found.at;
      const other = marks.find((m) => m.screen !== "loading" && m.screen !== screen);
      if (other) throw new Error(`the host showed ${other.screen}, not ${screen}`);
      if (child.failure) throw child.failure;
      if (child.exitCode !== null) throw new Error(`the host exited with ${child.exitCode}`);
      if (Date.now() > deadline) throw new Error(`the host showed no ${screen} screen within ${ms} ms`);
      await Promise.race([new Promise((resolve) => waiting.push(resolve)), sleep(200)]);
    }
  };
}

const chromiumFlags = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--password-store=basic", "--window-size=1200,800"];

async function main() {
  const scratch = await mkdtemp(path.join(tmpdir(), "velkari-footprint-"));
  try {
    await measure(scratch);
  } finally {
    // A failed run leaves no data folders, databases or browser profiles behind either.
    for (const child of [...started]) await stop(child);
    await rm(scratch, { recursive: true, force: true });
  }
}

async function measure(scratch) {
  const xvfb = await startXvfb();
  const service = await startService(scratch);
  const tokens = { user: await userToken(service.origin, "bench@example.com"), machine: "machine-token-for-the-bench" };
  const page = await servePage(path.resolve(values.dist), service.origin, await hostStandInScript(path.resolve(values.ui)), tokens);
  const env = { DISPLAY: xvfb.display, NO_AT_BRIDGE: "1", GTK_A11Y: "none" };

  // One data folder with stored tokens serves every signed-in host run; each sign-in run gets an
  // empty one. The key file that protects the token lives beside it, as no keyring runs here.
  const signedIn = { APPDATA: path.join(scratch, "signed-in"), XDG_CONFIG_HOME: path.join(scratch, "signed-in-config") };
  await new Promise((resolve, reject) => {
    const seed = spawn(values.seed, [tokens.user, tokens.machine], { env: { ...process.env, ...signedIn }, stdio: "inherit" });
    seed.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`seed_tokens exited with ${code}`))));
  });

  async function hostRun(label, screen, holdMs) {
    const folders = screen === "chat" ? signedIn : { APPDATA: path.join(scratch, `host-${label}`), XDG_CONFIG_HOME: path.join(scratch, `host-${label}-config`) };
    const t0 = Date.now();
    const child = launch(values.host, [], { ...env, ...folders, VELKARI_TEST_SERVICE_ORIGIN: service.origin });
    try {
      const at = await hostMarks(child)(screen, 30000);
      let memory;
      if (holdMs) { await sleep(at + holdMs - Date.now()); memory = await treePss(child.pid); }
      return { ms: at - t0, memory };
    } finally {
      await stop(child);
    }
  }
  async function chromiumRun(label, screen, holdMs) {
    const t0 = Date.now();
    const url = `${PAGE_ORIGIN}/index.html${screen === "chat" ? "?signed-in=1" : ""}`;
    const child = launch("chromium", [...chromiumFlags, `--host-resolver-rules=MAP localhost:1420 127.0.0.1:${page.port}`,
      `--user-data-dir=${path.join(scratch, `chromium-${label}`)}`, `--app=${url}`], env);
    try {
      let mark;
      const deadline = Date.now() + 30000;
      while (!mark || mark.screen !== screen) {
        const next = await Promise.race([page.nextMark(), sleep(deadline - Date.now()).then(() => null)]);
        if (!next) throw new Error(`chromium showed no ${screen} screen within 30 s`);
        if (next.screen !== "loading" && next.screen !== screen) throw new Error(`chromium showed ${next.screen}, not ${screen}`);
        mark = next;
      }
      let memory;
      if (holdMs) { await sleep(mark.at + holdMs - Date.now()); memory = await treePss(child.pid); }
      return { ms: mark.at - t0, memory };
    } finally {
      await stop(child);
    }
  }

  // One unmeasured start of each warms the file cache for both alike.
  await hostRun("warm", "login");
  await chromiumRun("warm", "login");
  const figures = { host: { login: [], chat: [], idle: [] }, chromium: { login: [], chat: [], idle: [] } };
  for (let i = 0; i < runs; i++) {
    for (const screen of ["login", "chat"]) {
      figures.host[screen].push((await hostRun(`${screen}-${i}`, screen)).ms);
      figures.chromium[screen].push((await chromiumRun(`${screen}-${i}`, screen)).ms);
    }
  }
  for (let i = 0; i < memoryRuns; i++) {
    figures.host.idle.push((await hostRun(`idle-${i}`, "chat", 5000)).memory);
    figures.chromium.idle.push((await chromiumRun(`idle-${i}`, "chat", 5000)).memory);
  }

  const chromiumSize = (await stat("/usr/lib/chromium/chromium")).size;
  const hostSize = Number(values["host-size"] ?? NaN);
  const rows = [];
  const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
  const row = (name, host, chromium, ratio, goal) => rows.push([name, host, chromium, ratio, goal]);
  const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? `${(a / b).toPrecision(2)}x` : "-");
  row("stripped binary", Number.isFinite(hostSize) ? mib(hostSize) : "-", mib(chromiumSize), ratio(hostSize, chromiumSize), "host <= 3 MiB");
  for (const [screen, name] of [["login", "first frame, sign-in screen"], ["chat", "first frame, chat screen (stored token)"]]) {
    const h = median(figures.host[screen]), c = median(figures.chromium[screen]);
    row(`${name}, median of ${runs}`, `${h.toFixed(0)} ms`, `${c.toFixed(0)} ms`, ratio(h, c), "<= 0.5x");
  }
  const hm = median(figures.host.idle.map((m) => m.mib)), cm = median(figures.chromium.idle.map((m) => m.mib));
  row(`idle PSS 5 s after the chat screen, median of ${memoryRuns}`, `${hm.toFixed(0)} MiB`, `${cm.toFixed(0)} MiB`, ratio(hm, cm), "<= 0.6x");
  row("PSS after opening 1 000 messages", "not measured", "not measured", "-", "<= 0.6x");
  row("PSS growth per turn over 100 streamed turns", "not measured", "not measured", "-", "< 1 MiB/turn after 10");
  row("main thread per frame, 30 KB answer in 5-char pieces", "not measured", "not measured", "-", "-");
  row("20 MB attachment through the bridge", values.roundtrip || "not measured", "n/a (no bridge)", "-", "-");

  const header = ["figure", "velkari-desktop", "chromium --app", "ratio", "goal"];
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => "| " + cells.map((c, i) => String(c).padEnd(widths[i])).join(" | ") + " |";
  console.log(line(header));
  console.log("|" + widths.map((w) => "-".repeat(w + 2)).join("|") + "|");
  for (const r of rows) console.log(line(r));
  const list = (xs) => xs.map((x) => (typeof x === "number" ? x : x.mib).toFixed(0)).join(" ");
  console.log("runs (ms / MiB), host then chromium:");
  for (const key of ["login", "chat", "idle"]) console.log(`  ${key}: ${list(figures.host[key])}  |  ${list(figures.chromium[key])}`);
  console.log(`  processes in the tree at idle: host ${figures.host.idle[0].processes}, chromium ${figures.chromium.idle[0].processes}`);

  page.server.close();
  await stop(service.child);
  await stop(xvfb.child);
}

main().then(() => process.exit(0), (error) => { console.error(error.message); process.exit(1); });
