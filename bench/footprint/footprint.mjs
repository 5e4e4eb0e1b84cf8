// The whole app side by side with chromium --app: the same built UI, the same reference service,
// one private session bus (run.sh starts this script inside it), one Xvfb, runs alternating.
//   node footprint.mjs --host BENCH_BINARY --dist UI_DIST --service SERVICE_BINARY --seed SEED_TOOL
//        --ui UI_FOLDER [--runs 10] [--memory-runs 3] [--host-size BYTES] [--roundtrip TEXT]
//        [--stream-rate 250] [--turns 100] [--baseline OTHER_BENCH_BINARY] [--scenarios yes|no]
// A baseline, another bench build of the host (say, one with a change left out), runs in the same
// rounds as a third column, so a change's effect is not lost in the machine's drift between runs.
// The host must be a bench build: the page then reports, through the velkariBench handler, the
// wall-clock time of the first animation frame after each screen is first drawn. Chromium gets a
// stand-in of that handler and of the host's command bridge, injected by the loopback server that
// serves it the same files. Figures are printed with the goals beside them, never compared.
// The conversation figures (a long stored conversation, many turns, a streamed answer) come from
// scenario.js, which both programs run in the page: the host's bench build injects the file named
// by VELKARI_BENCH_SCRIPT, and the loopback server injects the same text for Chromium.

import { spawn } from "node:child_process";
import { mkdtemp, readFile, readdir, readlink, rm, stat, writeFile } from "node:fs/promises";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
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
    "stream-rate": { type: "string", default: "250" },
    turns: { type: "string", default: "100" },
    baseline: { type: "string" },
    scenarios: { type: "string", default: "yes" },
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
  // The end of what it printed explains an early exit.
  child.said = "";
  child.stderr.on("data", (chunk) => { child.said = (child.said + chunk).slice(-2000); });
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

// Messages a page sends through its velkariBench handler, in order; a run waits for the next one
// that matches.
class Reports {
  constructor() { this.list = []; this.waiting = []; }
  push(text) { this.list.push(text); for (const wake of this.waiting.splice(0)) wake(); }
  async next(test, ms, failed = () => null) {
    const deadline = Date.now() + ms;
    for (let seen = 0; ;) {
      for (; seen < this.list.length; seen++) {
        const found = test(this.list[seen]);
        if (found) { this.list.splice(0, seen + 1); return found; }
      }
      const failure = failed();
      if (failure) throw failure;
      if (Date.now() > deadline) throw new Error(`no report within ${ms} ms`);
      await Promise.race([new Promise((resolve) => this.waiting.push(resolve)), sleep(200)]);
    }
  }
}

// A scenario report is "scenario {json}"; a failed scenario ends the run with its message.
const scenarioReport = (event) => (text) => {
  const match = /^scenario (\{.*\})$/.exec(text);
  if (!match) return null;
  const fields = JSON.parse(match[1]);
  if (fields.event === "failed") throw new Error(`the page's scenario failed: ${fields.message}`);
  return fields.event === event ? fields : null;
};

// Whether the web content processes below the host run in namespaces of their own (the sandbox).
async function webProcessSandboxed(root) {
  const tree = await descendants(root);
  const web = tree.filter((entry) => entry.name === "WebKitWebProces");
  if (!web.length) return "no web process found";
  const link = (pid, kind) => readlink(`/proc/${pid}/ns/${kind}`).catch(() => "");
  // Bubblewrap makes no user namespace for root, who needs none to mount.
  const kinds = process.getuid() === 0 ? ["mnt"] : ["user", "mnt"];
  for (const { pid } of web) {
    for (const kind of kinds) if ((await link(pid, kind)) === (await link(root, kind))) return "off";
  }
  return process.getuid() === 0 ? "on (own mount namespace; as root no user namespace is made)" : "on";
}

async function descendants(root) {
  const all = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const text = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => "");
    const close = text.lastIndexOf(")");
    if (close < 0) continue;
    all.push({ pid: Number(entry), ppid: Number(text.slice(close + 2).split(" ")[1]), name: text.slice(text.indexOf("(") + 1, close) });
  }
  const tree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const entry of all) if (tree.has(entry.ppid) && !tree.has(entry.pid)) { tree.add(entry.pid); grew = true; }
  }
  return all.filter((entry) => tree.has(entry.pid) && entry.pid !== root);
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
  const parts = {};
  for (const pid of tree) {
    const rollup = await readFile(`/proc/${pid}/smaps_rollup`, "utf8").catch(() => "");
    const match = /^Pss:\s+(\d+) kB/m.exec(rollup);
    if (!match) continue;
    kib += Number(match[1]);
    const text = await readFile(`/proc/${pid}/stat`, "utf8").catch(() => "");
    const name = text.slice(text.indexOf("(") + 1, text.lastIndexOf(")"));
    parts[name] = (parts[name] ?? 0) + Number(match[1]) / 1024;
  }
  return { mib: kib / 1024, processes: tree.size, parts };
}

async function startService(dir) {
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  const child = launch(values.service, ["--listen", `127.0.0.1:${port}`, "--db", path.join(dir, "service.db"), "--quiet",
    // Every program in the run sends its hundred turns as the same user.
    "--window-quota", "0", "--weekly-quota", "0"], {});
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

async function servePage(dist, serviceOrigin, standIn, users) {
  const state = { reports: new Reports(), scenario: "" };
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".json": "application/json", ".woff2": "font/woff2" };
  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url, PAGE_ORIGIN);
    if (url.pathname === "/__mark") {
      response.end();
      state.reports.push(url.searchParams.get("m") ?? "");
      return;
    }
    const file = path.join(dist, path.normalize(url.pathname === "/" ? "/index.html" : url.pathname));
    if (!file.startsWith(dist)) { response.statusCode = 404; return response.end(); }
    let body = await readFile(file).catch(() => null);
    if (!body) { response.statusCode = 404; return response.end(); }
    if (file.endsWith("index.html")) {
      const user = users[url.searchParams.get("as") ?? ""];
      const files = user ? { user_token: user, machine_token: "machine-token-for-the-bench" } : {};
      // Without a daemon to find, the page skips starting one, as the bench build of the host does.
      const options = { files, daemonBinary: null };
      const head = `<script>window.__VELKARI_CONFIG__ = Object.freeze(${JSON.stringify({ serviceOrigin })});
${standIn}
VelkariHostStandIn.installHostStandIn(${JSON.stringify(options)});
window.webkit.messageHandlers.velkariBench = { postMessage: (m) => fetch("/__mark?m=" + encodeURIComponent(m)) };
${state.scenario}</script>`;
      body = body.toString().replace("<head>", "<head>" + head);
    }
    response.setHeader("content-type", types[path.extname(file)] ?? "application/octet-stream");
    response.setHeader("cache-control", "no-store");
    response.end(body);
  });
  const port = await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
  return { server, port, state };
}

// Reports of the host arrive on its standard output, one a line.
function hostReports(child) {
  const reports = new Reports();
  let text = "";
  child.stdout.on("data", (chunk) => {
    text += chunk;
    for (let end; (end = text.indexOf("\n")) >= 0; text = text.slice(end + 1)) {
      const match = /^velkari-bench first-frame-epoch-ms=(.*)$/.exec(text.slice(0, end));
      if (match) reports.push(match[1]);
    }
  });
  return reports;
}

// The first frame of a screen is "SCREEN EPOCH_MS"; another screen than the loading view first
// means the run went wrong.
const screenReport = (screen) => (text) => {
  const match = /^([a-z]+) (\d+)$/.exec(text);
  if (!match) return null;
  if (match[1] === screen) return Number(match[2]);
  if (match[1] !== "loading") throw new Error(`the page showed ${match[1]}, not ${screen}`);
  return null;
};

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

// A stored conversation of `count` messages, alternating question and a Markdown answer of about
// the size the scripted model writes, saved through the service's HTTP API.
async function storeConversation(origin, token, title, count) {
  const api = async (method, url, body) => {
    const response = await fetch(origin + url, { method, headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" }, body: JSON.stringify(body) });
    if (!response.ok) throw new Error(`${method} ${url} answered ${response.status}`);
    return response.json();
  };
  const { session } = await api("POST", "/sessions", { mode: "chat", title });
  for (let i = 0; i < count; i += 2) {
    await api("POST", `/sessions/${session.id}/messages`, { role: "user", content: { text: `Question ${i / 2 + 1}: how do I read a file line by line?` } });
    const text = `## Answer ${i / 2 + 1}\n\nRead it with a **buffered reader** and handle each line as it comes:\n\n` +
      `- open the file once\n- read *one line* at a time with \`readline\`\n- close it when done\n\n` +
      "```python\nwith open(path) as f:\n    for line in f:\n        handle(line)\n```\n\n" +
      `| step | cost |\n|---|---|\n| open | once |\n| read | per line |\n\nThis keeps memory flat for files of any size (turn ${i / 2 + 1}).`;
    await api("POST", `/sessions/${session.id}/messages`, { role: "assistant", content: { blocks: [{ type: "text", text }] } });
  }
}

async function seedFolder(scratch, name, token) {
  const folders = { APPDATA: path.join(scratch, name), XDG_CONFIG_HOME: path.join(scratch, `${name}-config`) };
  await new Promise((resolve, reject) => {
    const seed = spawn(values.seed, [token, "machine-token-for-the-bench"], { env: { ...process.env, ...folders }, stdio: "inherit" });
    seed.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`seed_tokens exited with ${code}`))));
  });
  return folders;
}

async function measure(scratch) {
  const xvfb = await startXvfb();
  const service = await startService(scratch);
  // One user for the start-up runs, one with a long stored conversation, one whose runs add turns.
  const users = {
    bench: await userToken(service.origin, "bench@example.com"),
    long: await userToken(service.origin, "long@example.com"),
    turns: await userToken(service.origin, "turns@example.com"),
  };
  const conversationLength = 1000;
  await storeConversation(service.origin, users.long, "A long conversation", conversationLength);
  const page = await servePage(path.resolve(values.dist), service.origin, await hostStandInScript(path.resolve(values.ui)), users);
  const scenarioSource = await readFile(path.join(path.dirname(fileURLToPath(import.meta.url)), "scenario.js"), "utf8");
  const env = { DISPLAY: xvfb.display, NO_AT_BRIDGE: "1", GTK_A11Y: "none" };

  // One data folder with stored tokens per signed-in user serves all its host runs; each sign-in
  // run gets an empty one. The key file that protects the token lives beside it, as no keyring
  // runs here.
  const folders = {};
  for (const name of Object.keys(users)) folders[name] = await seedFolder(scratch, `signed-in-${name}`, users[name]);

  // A run starts the program as `user` (none: signed out), waits for `screen`, then hands the
  // program's reports and process to `then`.
  async function hostRun(label, user, screen, then, scenario, binary = values.host) {
    const own = user ? folders[user] : { APPDATA: path.join(scratch, `host-${label}`), XDG_CONFIG_HOME: path.join(scratch, `host-${label}-config`) };
    const extra = {};
    if (scenario) {
      extra.VELKARI_BENCH_SCRIPT = path.join(scratch, `scenario-${label}.js`);
      await writeFile(extra.VELKARI_BENCH_SCRIPT, scenario);
    }
    const t0 = Date.now();
    const child = launch(binary, [], { ...env, ...own, ...extra, VELKARI_TEST_SERVICE_ORIGIN: service.origin });
    const reports = hostReports(child);
    const failed = () => child.failure ?? (child.exitCode !== null ? new Error(`the host exited with ${child.exitCode}: ${child.said.trim().split("\n").slice(-3).join(" / ")}`) : null);
    try {
      const at = await reports.next(screenReport(screen), 30000, failed);
      return { ms: at - t0, ...(then ? await then({ at, reports, pid: child.pid, failed }) : {}) };
    } finally {
      await stop(child);
    }
  }
  async function chromiumRun(label, user, screen, then, scenario) {
    page.state.reports = new Reports();
    page.state.scenario = scenario ?? "";
    const t0 = Date.now();
    const url = `${PAGE_ORIGIN}/index.html${user ? `?as=${user}` : ""}`;
    const child = launch("chromium", [...chromiumFlags, `--host-resolver-rules=MAP localhost:1420 127.0.0.1:${page.port}`,
      `--user-data-dir=${path.join(scratch, `chromium-${label}`)}`, `--app=${url}`], env);
    const failed = () => child.failure ?? (child.exitCode !== null ? new Error(`chromium exited with ${child.exitCode}`) : null);
    try {
      const reports = page.state.reports;
      const at = await reports.next(screenReport(screen), 30000, failed);
      return { ms: at - t0, ...(then ? await then({ at, reports, pid: child.pid, failed }) : {}) };
    } finally {
      await stop(child);
    }
  }
  const both = async (label, user, screen, then, scenario) => ({
    host: await hostRun(label, user, screen, then, scenario),
    ...(values.baseline ? { baseline: await hostRun(`${label}-baseline`, user, screen, then, scenario, values.baseline) } : {}),
    chromium: await chromiumRun(label, user, screen, then, scenario),
  });
  const sides = ["host", ...(values.baseline ? ["baseline"] : []), "chromium"];

  const idle = async ({ at, pid }) => {
    await sleep(at + 5000 - Date.now());
    return { memory: await treePss(pid), sandbox: await webProcessSandboxed(pid) };
  };
  const script = (scenario) => `window.__VELKARI_BENCH_SCENARIO__ = ${JSON.stringify(scenario)};\n${scenarioSource}`;
  const opened = async ({ reports, pid, failed }) => {
    const report = await reports.next(scenarioReport("opened"), 120000, failed);
    await sleep(3000);
    return { openMs: report.ms, drawn: report.drawn, memory: await treePss(pid) };
  };
  const turnCount = Number(values.turns);
  const turned = async ({ reports, pid, failed }) => {
    const samples = [];
    for (let n = 10; n <= turnCount; n += 10) {
      const report = await reports.next(scenarioReport("turn"), 300000, failed);
      // The page pauses after every tenth turn; the sample is taken inside the pause.
      await sleep(500);
      samples.push({ turn: report.turn, mib: (await treePss(pid)).mib });
    }
    return { samples };
  };
  const streamed = async ({ reports, failed }) => ({ stream: await reports.next(scenarioReport("streamed"), 900000, failed) });

  // One unmeasured start of each warms the file cache for both alike.
  await both("warm", null, "login");
  const figures = Object.fromEntries(sides.map((side) => [side, { login: [], chat: [], idle: [] }]));
  for (let i = 0; i < runs; i++) {
    for (const [screen, user] of [["login", null], ["chat", "bench"]]) {
      const run = await both(`${screen}-${i}`, user, screen);
      for (const side of sides) figures[side][screen].push(run[side].ms);
    }
  }
  const sandbox = new Set();
  for (let i = 0; i < memoryRuns; i++) {
    const run = await both(`idle-${i}`, "bench", "chat", idle);
    for (const side of sides) figures[side].idle.push(run[side].memory);
    sandbox.add(run.host.sandbox);
  }
  const scenarios = values.scenarios !== "no";
  const open = scenarios && await both("open", "long", "chat", opened, script({ kind: "open", title: "A long conversation" }));
  const turns = scenarios && await both("turns", "turns", "chat", turned, script({ kind: "turns", count: turnCount, pause: 1500 }));
  const rate = Number(values["stream-rate"]);
  const stream = scenarios && await both("stream", "turns", "chat", streamed, script({ kind: "stream", text: `long 30000 rate ${rate}` }));

  const chromiumSize = (await stat("/usr/lib/chromium/chromium")).size;
  const hostSize = Number(values["host-size"] ?? NaN);
  const rows = [];
  const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
  const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? `${(a / b).toPrecision(2)}x` : "-");
  // A row gives each side's figure as a number (for the ratio) and its text; the baseline column
  // shows only where a figure was measured for it.
  const row = (name, figure, unit, goal) => {
    const text = (side) => (figure[side] === undefined ? "-" : typeof figure[side] === "number" ? `${figure[side].toFixed(unit.digits ?? 0)} ${unit.name}` : figure[side]);
    rows.push([name, text("host"), ...(values.baseline ? [text("baseline")] : []), text("chromium"),
      typeof figure.host === "number" ? ratio(figure.host, figure.chromium) : "-", goal]);
  };
  const each = (f) => Object.fromEntries(sides.map((side) => [side, f(side)]));
  const ms = { name: "ms" }, mb = { name: "MiB" };
  rows.push(["stripped binary", Number.isFinite(hostSize) ? mib(hostSize) : "-", ...(values.baseline ? ["-"] : []), mib(chromiumSize), ratio(hostSize, chromiumSize), "host <= 3 MiB"]);
  for (const [screen, name] of [["login", "first frame, sign-in screen"], ["chat", "first frame, chat screen (stored token)"]])
    row(`${name}, median of ${runs}`, each((side) => median(figures[side][screen])), ms, "<= 0.5x");
  row(`idle PSS 5 s after the chat screen, median of ${memoryRuns}`, each((side) => median(figures[side].idle.map((m) => m.mib))), mb, "<= 0.6x");
  let frames;
  if (scenarios) {
    row(`PSS 3 s after opening ${conversationLength} stored messages`, each((side) => open[side].memory.mib), mb, "<= 0.6x");
    row(`  time to draw it (click to drawn; ${open.host.drawn} answers drawn)`, each((side) => open[side].openMs), ms, "-");
    const growth = (samples) => {
      const first = samples.find((s) => s.turn === 10), last = samples.at(-1);
      return { last: last.mib, perTurn: (last.mib - first.mib) / (last.turn - first.turn) };
    };
    row(`PSS after ${turnCount} streamed turns`, each((side) => growth(turns[side].samples).last), mb, "<= 0.6x");
    row(`  growth per turn, turns 10 to ${turnCount}`, each((side) => growth(turns[side].samples).perTurn), { name: "MiB", digits: 2 }, "< 1 MiB/turn");
    frames = (s) => ({ work: median(s.work), worstWork: Math.max(...s.work), interval: median(s.intervals), worstInterval: Math.max(...s.intervals), count: s.intervals.length });
    const f = each((side) => (stream[side] ? frames(stream[side].stream) : undefined));
    const some = (pick, digits = 0) => Object.fromEntries(Object.entries(f).filter(([, v]) => v).map(([k, v]) => [k, pick(v)]));
    row(`main thread per frame, 30 KB answer in ${Math.max(1, Math.floor(rate / 50))}-char pieces, median`, some((v) => v.work), { name: "ms", digits: 1 }, "-");
    row("  worst frame's main-thread time", some((v) => v.worstWork), ms, "-");
    row("  frame interval, median", some((v) => v.interval), ms, "-");
    row("  frame interval, worst", some((v) => v.worstInterval), ms, "-");
    const longest = (s) => (s.longTasks.length ? `${Math.max(...s.longTasks).toFixed(0)} ms` : "none over 50 ms");
    row("  longest task (the engine's long-task observer)", { host: "n/a (WebKit has none)", chromium: longest(stream.chromium.stream) }, ms, "-");
  }
  row("20 MB attachment through the bridge", { host: values.roundtrip || "not measured", chromium: "n/a (a page reads files without a bridge)" }, ms, "-");

  const header = ["figure", "velkari-desktop", ...(values.baseline ? ["baseline host"] : []), "chromium --app", "ratio", "goal"];
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => "| " + cells.map((c, i) => String(c).padEnd(widths[i])).join(" | ") + " |";
  console.log(line(header));
  console.log("|" + widths.map((w) => "-".repeat(w + 2)).join("|") + "|");
  for (const r of rows) console.log(line(r));
  const list = (xs) => xs.map((x) => (typeof x === "number" ? x : x.mib).toFixed(0)).join(" ");
  console.log(`runs (ms / MiB), ${sides.join(" | ")}:`);
  for (const key of ["login", "chat", "idle"]) console.log(`  ${key}: ${sides.map((side) => list(figures[side][key])).join("  |  ")}`);
  if (scenarios) {
    console.log(`  PSS every ten turns: ${sides.map((side) => turns[side].samples.map((s) => s.mib.toFixed(0)).join(" ")).join("  |  ")}`);
    console.log(`  frames measured while streaming: ${sides.map((side) => stream[side].stream.intervals.length).join(" | ")}; answer drawn ${sides.map((side) => stream[side].stream.length).join(" | ")} characters`);
    console.log("  main-thread time per frame: from each animation-frame callback to the first task after it, the same script in both programs");
  }
  const parts = (side) => Object.entries(figures[side].idle[0].parts).sort((a, b) => b[1] - a[1]).map(([name, m]) => `${name} ${m.toFixed(0)}`).join(", ");
  console.log(`  processes in the tree at idle: ${sides.map((side) => figures[side].idle[0].processes).join(" | ")}`);
  for (const side of sides) console.log(`  idle PSS by process (MiB), ${side}: ${parts(side)}`);
  console.log(`  web content sandbox of the host: ${[...sandbox].join(", ")}`);

  page.server.close();
  await stop(service.child);
  await stop(xvfb.child);
}

main().then(() => process.exit(0), (error) => { console.error(error.message); process.exit(1); });
