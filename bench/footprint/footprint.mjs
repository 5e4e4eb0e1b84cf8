// The whole app side by side with chromium --app: the same built UI, the same reference service,
// one private session bus (run.sh starts this script inside it), one Xvfb, runs alternating.
//   node footprint.mjs --host BENCH_BINARY --dist UI_DIST --service SERVICE_BINARY --seed SEED_TOOL
//        --ui UI_FOLDER [--runs 10] [--memory-runs 3] [--host-size BYTES] [--roundtrip TEXT]
//        [--stream-rate 250] [--turns 100] [--baseline OTHER_BENCH_BINARY]
//        [--only binary,startup,usable,idle,open,turns,stream,bridge] [--sides host,baseline,chromium]
//        [--daemon DAEMON_BINARY] [--pin CPU_LIST]
// With --daemon, the "usable" rows start the host with stored tokens while this computer's daemon
// already runs (the host finds the daemon beside a copy of itself) and time when the chat's
// composer takes input and when Code mode can be used. With --pin, the start-up rows are measured
// a second time with both programs pinned to those CPUs (taskset), as on a small laptop.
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
import { chmod, copyFile, mkdir, mkdtemp, readFile, readdir, readlink, rm, stat, symlink, writeFile } from "node:fs/promises";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { parseArgs } from "node:util";

import { streamRows } from "./frames.mjs";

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
    only: { type: "string" },
    sides: { type: "string" },
    daemon: { type: "string" },
    pin: { type: "string" },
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

function launch(command, args, env, cpus = null) {
  // taskset runs the program in its own place (same pid) on the given CPUs only.
  const [file, argv] = cpus ? ["taskset", ["-c", cpus, command, ...args]] : [command, args];
  const child = spawn(file, argv, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"], detached: true });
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
// Start-up stages ("stage NAME EPOCH_MS") are kept apart, in the order they came.
class Reports {
  constructor() { this.list = []; this.waiting = []; this.stages = []; }
  push(text) {
    const stage = /^stage (\S+) (\d+)$/.exec(text);
    if (stage) return void this.stages.push([stage[1], Number(stage[2])]);
    // Progress of a long scenario goes to the console at once, and nothing waits for it.
    if (text.startsWith('scenario {"event":"progress"')) return void console.error(`  ${new Date().toISOString().slice(11, 19)} ${text}`);
    this.list.push(text);
    for (const wake of this.waiting.splice(0)) wake();
  }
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
    // A report comes as the body of a POST: a streamed answer's frame timings run to a hundred
    // kilobytes, far beyond what a server takes in a URL (such a request was refused with 431,
    // and the run waited for a report that never came).
    if (url.pathname === "/__mark") {
      const chunks = [];
      for await (const chunk of request) chunks.push(chunk);
      response.end();
      state.reports.push(Buffer.concat(chunks).toString("utf8"));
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
window.webkit.messageHandlers.velkariBench = { postMessage: (m) => fetch("/__mark", { method: "POST", body: String(m) }) };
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
      const line = text.slice(0, end);
      const match = /^velkari-bench first-frame-epoch-ms=(.*)$/.exec(line);
      if (match) reports.push(match[1]);
      const stage = /^velkari-bench stage=(\S+) epoch-ms=(\d+)$/.exec(line);
      if (stage) reports.push(`stage ${stage[1]} ${stage[2]}`);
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

// Start-up stages inside the page, the same in both programs, injected before the page's own
// script: the document starts, the page's module script has arrived, the document is parsed
// (after the module script ran), React's first commit into #root, and the first frame after it.
const pageStages = `(() => {
  const post = (name) => window.webkit.messageHandlers.velkariBench.postMessage("stage " + name + " " + Date.now());
  post("document-start");
  // The first frame the document paints, before its script runs when it has a view of its own.
  requestAnimationFrame(() => post("first-paint"));
  document.addEventListener("DOMContentLoaded", () => {
    const script = performance.getEntriesByType("resource").find((e) => /\\/index-[^/]*\\.js$/.test(e.name));
    if (script) window.webkit.messageHandlers.velkariBench.postMessage("stage script-arrived " + Math.round(performance.timeOrigin + script.responseEnd));
    post("dom-ready");
    const root = document.getElementById("root");
    const mounted = () => { post("react-commit"); requestAnimationFrame(() => post("first-frame")); };
    // The document's own loading view (marked data-first-paint) is there before any script; React's
    // first commit replaces it.
    const committed = () => root.childElementCount > 0 && !root.querySelector("[data-first-paint]");
    if (committed()) return mounted();
    const observer = new MutationObserver(() => { if (committed()) { observer.disconnect(); mounted(); } });
    observer.observe(root, { childList: true });
  }, { once: true });
})();
`;

const chromiumFlags = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--password-store=basic", "--window-size=1200,800"];

// What a side left out of the run (--sides) shows instead of a figure.
const NOT_RUN = "not run";

// Stages as milliseconds since the program was started; the first report of a name counts.
const sinceStart = (stages, t0) => {
  const out = {};
  for (const [name, at] of stages) if (!(name in out)) out[name] = at - t0;
  return out;
};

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

async function seedFolder(scratch, name, token, machineToken = "machine-token-for-the-bench") {
  const folders = { APPDATA: path.join(scratch, name), XDG_CONFIG_HOME: path.join(scratch, `${name}-config`) };
  await new Promise((resolve, reject) => {
    const seed = spawn(values.seed, [token, machineToken], { env: { ...process.env, ...folders }, stdio: "inherit" });
    seed.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`seed_tokens exited with ${code}`))));
  });
  return folders;
}

// Pairs a computer with the account over HTTP, as the setup screen does, for a daemon that the
// service must let in.
async function pairMachine(origin, token) {
  const call = async (method, url, body) => {
    const response = await fetch(origin + url, {
      method,
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${method} ${url} answered ${response.status}`);
    return response.json();
  };
  const init = await call("POST", "/machines/pair/init");
  await call("POST", "/machines/pair/claim", { code: init.pairing_code, machine_name: "bench", device_id: "00000000-0000-4000-8000-000000000001" });
  const status = await call("GET", `/machines/pair/status?token=${encodeURIComponent(init.pairing_token)}`);
  if (!status.machineToken) throw new Error(`pairing ended ${status.status}`);
  return status.machineToken;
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
  const usableSource = await readFile(path.join(path.dirname(fileURLToPath(import.meta.url)), "usable.js"), "utf8");
  const traceSource = await readFile(path.join(path.dirname(fileURLToPath(import.meta.url)), "trace.js"), "utf8");
  const env = { DISPLAY: xvfb.display, NO_AT_BRIDGE: "1", GTK_A11Y: "none" };

  // One data folder with stored tokens per signed-in user serves all its host runs; each sign-in
  // run gets an empty one. The key file that protects the token lives beside it, as no keyring
  // runs here.
  const folders = {};
  for (const name of Object.keys(users)) folders[name] = await seedFolder(scratch, `signed-in-${name}`, users[name]);

  // The "usable" rows: a user whose computer is paired for real, its daemon running before each
  // run, and copies of the host with the daemon beside them, where the host looks for it.
  const daemonHosts = {};
  let ensureDaemon = async () => {};
  let stopDaemon = async () => {};
  if (values.daemon && (values.only ?? "usable").split(",").some((name) => name === "usable" || name === "trace")) {
    const token = await userToken(service.origin, "daemon@example.com");
    folders.daemon = await seedFolder(scratch, "signed-in-daemon", token, await pairMachine(service.origin, token));
    for (const [side, binary] of [["host", values.host], ...(values.baseline ? [["baseline", values.baseline]] : [])]) {
      const dir = path.join(scratch, `with-daemon-${side}`);
      await mkdir(dir);
      daemonHosts[side] = path.join(dir, path.basename(binary));
      await copyFile(binary, daemonHosts[side]);
      await chmod(daemonHosts[side], 0o755);
      await symlink(path.resolve(values.daemon), path.join(dir, "velkari"));
    }
    const pidFile = path.join(folders.daemon.APPDATA, "velkari", "watchdog.pid");
    const runningPid = async () => {
      const pid = Number.parseInt((await readFile(pidFile, "utf8").catch(() => "")).trim(), 10);
      if (!Number.isInteger(pid) || pid <= 1) return null;
      try { process.kill(pid, 0); return pid; } catch { return null; }
    };
    ensureDaemon = async () => {
      if (await runningPid()) return;
      // Started as the host starts it: its own session, outliving whoever started it.
      spawn(values.daemon, [], { env: { ...process.env, ...folders.daemon, VELKARI_SERVICE_ORIGIN: service.origin }, stdio: "ignore", detached: true }).unref();
      for (const deadline = Date.now() + 10000; !(await runningPid()) && Date.now() < deadline;) await sleep(50);
      // Long enough for it to reach the service, as a daemon that has run for a while has.
      await sleep(500);
    };
    stopDaemon = async () => {
      const pid = await runningPid();
      if (pid) try { process.kill(pid, "SIGTERM"); } catch {}
    };
  }
  const usable = async ({ reports, failed, at }) => {
    const stage = async (name) => {
      for (const deadline = Date.now() + 30000; ;) {
        const found = reports.stages.find(([stageName]) => stageName === name);
        if (found) return found[1];
        const failure = failed();
        if (failure) throw failure;
        if (Date.now() > deadline) throw new Error(`no ${name} within 30000 ms`);
        await sleep(50);
      }
    };
    return { chatAt: await stage("usable-chat"), codeAt: await stage("usable-code"), chatScreenAt: at };
  };

  // Where the time between the loading view and a usable chat goes, with stored tokens and the
  // daemon running (trace.js): each event's median moment over the runs, in milliseconds after
  // the loading view's first frame, in the order of those medians. An event seen in only some
  // runs says in how many.
  async function traceStartup(cpus) {
    const timelines = [];
    for (let i = 0; i < runs; i++) {
      await ensureDaemon();
      const run = await attempt(() => hostRun(`trace-${cpus ?? "all"}-${i}`, "daemon", "chat", async ({ reports, failed }) => {
        const report = await reports.next((text) => (text.startsWith("trace ") ? JSON.parse(text.slice(6)) : null), 30000, failed);
        return { events: report, hostStages: reports.stages };
      }, traceSource, daemonHosts.host));
      if (run.failed) {
        timelines.push(null);
        continue;
      }
      const zero = run.events.find(([name]) => name === "frame after loading")?.[1];
      if (zero === undefined) continue;
      const timeline = {};
      for (const [name, moment] of [...run.hostStages.map(([name, moment]) => [`stage ${name}`, moment]), ...run.events]) {
        // A name seen more than once (a bridge command asked again) keeps its first moment, and
        // numbered copies after it.
        let key = name;
        for (let n = 2; key in timeline; n++) key = `${name} #${n}`;
        timeline[key] = moment - zero;
      }
      timelines.push(timeline);
    }
    const good = timelines.filter(Boolean);
    if (!good.length) return [`  trace${onCpus(cpus)}: every run failed`];
    const names = [...new Set(good.flatMap((t) => Object.keys(t)))];
    const medians = names.map((name) => {
      const list = good.filter((t) => name in t).map((t) => t[name]);
      return [name, median(list), list.length];
    }).sort((a, b) => a[1] - b[1]);
    return [`  start-up trace${onCpus(cpus)}, daemon running, ms after the loading view's first frame (median of ${good.length} runs):`,
      ...medians.map(([name, moment, count]) => `    ${moment.toFixed(0).padStart(6)}  ${name}${count < good.length ? ` (in ${count} runs)` : ""}`)];
  }

  // The CPUs the programs of the current rows are pinned to (null: all).
  let currentCpus = null;
  // A run starts the program as `user` (none: signed out), waits for `screen`, then hands the
  // program's reports and process to `then`.
  async function hostRun(label, user, screen, then, scenario, binary = values.host) {
    const own = user ? folders[user] : { APPDATA: path.join(scratch, `host-${label}`), XDG_CONFIG_HOME: path.join(scratch, `host-${label}-config`) };
    const extra = { VELKARI_BENCH_SCRIPT: path.join(scratch, `page-${label}.js`) };
    await writeFile(extra.VELKARI_BENCH_SCRIPT, pageStages + (scenario ?? ""));
    const t0 = Date.now();
    // The daemon a host starts reads the service origin from its own setting.
    const origins = { VELKARI_TEST_SERVICE_ORIGIN: service.origin, VELKARI_SERVICE_ORIGIN: service.origin };
    const child = launch(binary, [], { ...env, ...own, ...extra, ...origins }, currentCpus);
    const reports = hostReports(child);
    const failed = () => child.failure ?? (child.exitCode !== null ? new Error(`the host exited with ${child.exitCode}: ${child.said.trim().split("\n").slice(-3).join(" / ")}`) : null);
    try {
      const at = await reports.next(screenReport(screen), 30000, failed);
      return { ms: at - t0, stages: sinceStart(reports.stages, t0), ...(then ? await then({ at, reports, pid: child.pid, failed }) : {}) };
    } finally {
      await stop(child);
    }
  }
  async function chromiumRun(label, user, screen, then, scenario) {
    page.state.reports = new Reports();
    page.state.scenario = pageStages + (scenario ?? "");
    const t0 = Date.now();
    const url = `${PAGE_ORIGIN}/index.html${user ? `?as=${user}` : ""}`;
    const child = launch("chromium", [...chromiumFlags, `--host-resolver-rules=MAP localhost:1420 127.0.0.1:${page.port}`,
      `--user-data-dir=${path.join(scratch, `chromium-${label}`)}`, `--app=${url}`], env, currentCpus);
    const failed = () => child.failure ?? (child.exitCode !== null ? new Error(`chromium exited with ${child.exitCode}`) : null);
    try {
      const reports = page.state.reports;
      const at = await reports.next(screenReport(screen), 30000, failed);
      return { ms: at - t0, stages: sinceStart(reports.stages, t0), ...(then ? await then({ at, reports, pid: child.pid, failed }) : {}) };
    } finally {
      await stop(child);
    }
  }
  // Each side of a figure is measured on its own: a program that fails or times out gives that
  // side "failed: why", and the run goes on to the next figure.
  const attempt = async (work) => {
    try {
      return await work();
    } catch (error) {
      return { failed: String(error?.message ?? error).split("\n")[0] };
    }
  };
  // A side left out of the run (--sides) shows as "not run".
  const chosen = new Set((values.sides ?? "host,baseline,chromium").split(","));
  const onSide = (side, work) => (chosen.has(side) ? attempt(work) : { failed: NOT_RUN });
  const both = async (label, user, screen, then, scenario) => ({
    host: await onSide("host", () => hostRun(label, user, screen, then, scenario)),
    ...(values.baseline ? { baseline: await onSide("baseline", () => hostRun(`${label}-baseline`, user, screen, then, scenario, values.baseline)) } : {}),
    chromium: await onSide("chromium", () => chromiumRun(label, user, screen, then, scenario)),
  });
  const sides = ["host", ...(values.baseline ? ["baseline"] : []), "chromium"];
  const only = new Set((values.only ?? "binary,startup,usable,trace,idle,open,turns,stream,blocks,bridge").split(","));

  const idle = async ({ at, pid }) => {
    await sleep(at + 5000 - Date.now());
    return { memory: await treePss(pid), sandbox: await webProcessSandboxed(pid) };
  };
  // FOOTPRINT_STYLE, a style sheet, is added to the page in every scenario, to try a rendering
  // lever on the same build.
  const extraStyle = process.env.FOOTPRINT_STYLE ? { style: process.env.FOOTPRINT_STYLE } : {};
  const script = (scenario) => `window.__VELKARI_BENCH_SCENARIO__ = ${JSON.stringify({ ...scenario, ...extraStyle })};\n${scenarioSource}`;
  const opened = async ({ reports, pid, failed }) => {
    const report = await reports.next(scenarioReport("opened"), 120000, failed);
    await sleep(3000);
    return { openMs: report.ms, drawn: report.drawn, fetchedAt: report.fetchedAt, committedAt: report.committedAt, memory: await treePss(pid) };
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
  const rate = Number(values["stream-rate"]);
  // The service sends the answer at the given rate, so the stream itself takes 30000 / rate
  // seconds; a program gets four times that (and at least five minutes) to draw it.
  const streamMs = Math.max(300000, (4 * 30000 * 1000) / rate);
  const streamed = async ({ reports, failed }) => ({ stream: await reports.next(scenarioReport("streamed"), streamMs, failed) });

  // The table is printed twice: a row as soon as its figure is measured (a long run that is cut
  // short still shows what it measured), and the whole table aligned at the end.
  const rows = [];
  const header = ["figure", "velkari-desktop", ...(values.baseline ? ["baseline host"] : []), "chromium --app", "ratio", "goal"];
  const loadAverage = async () => (await readFile("/proc/loadavg", "utf8")).split(" ").slice(0, 3).join(" ");
  const emit = async (cells) => {
    rows.push(cells);
    console.log(`${cells.join(" | ")}   [load ${await loadAverage()}]`);
  };
  const mib = (bytes) => `${(bytes / 1048576).toFixed(1)} MiB`;
  const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? `${(a / b).toPrecision(2)}x` : "-");
  // A figure gives each side's value as a number (for the ratio), a text, or { failed }; the
  // baseline column shows only where a figure was measured for it.
  const row = (name, figure, unit, goal) => {
    const text = (side) => {
      const value = figure[side];
      if (value === undefined) return "-";
      if (typeof value === "number") return Number.isFinite(value) ? `${value.toFixed(unit.digits ?? 0)} ${unit.name}` : "failed: no value";
      if (value?.failed === NOT_RUN) return NOT_RUN;
      if (value?.failed) return `failed: ${value.failed}`;
      return String(value);
    };
    return emit([name, text("host"), ...(values.baseline ? [text("baseline")] : []), text("chromium"),
      typeof figure.host === "number" ? ratio(figure.host, figure.chromium) : "-", goal]);
  };
  // Applies `pick` to each side's measured result; a side that failed keeps its failure, and a
  // pick that throws (a result missing what it should hold) becomes one.
  const each = (results, pick) => Object.fromEntries(sides.map((side) => {
    const result = results[side];
    if (result?.failed) return [side, result];
    try {
      return [side, pick(result, side)];
    } catch (error) {
      return [side, { failed: String(error?.message ?? error) }];
    }
  }));
  const ms = { name: "ms" }, mb = { name: "MiB" };
  console.log(header.join(" | "));

  if (only.has("binary")) {
    const chromiumSize = (await stat("/usr/lib/chromium/chromium")).size;
    const hostSize = Number(values["host-size"] ?? NaN);
    await emit(["stripped binary", Number.isFinite(hostSize) ? mib(hostSize) : "-", ...(values.baseline ? ["-"] : []), mib(chromiumSize), ratio(hostSize, chromiumSize), "host <= 3 MiB"]);
  }

  // One unmeasured start of each warms the file cache for both alike.
  await both("warm", null, "login");
  const notes = [];
  const runsOf = (list) => list.map((x) => (x.failed ? "x" : (typeof x === "number" ? x : x.memory.mib).toFixed(0))).join(" ");
  // The median of the runs that succeeded; if none did, the first failure.
  const medianOf = (list, pick) => {
    const good = list.filter((x) => !x.failed);
    return good.length ? median(good.map(pick)) : list[0] ?? { failed: "not run" };
  };
  const cpuChoices = [null, ...(values.pin ? [values.pin] : [])];
  const onCpus = (cpus) => (cpus ? ` (pinned to CPUs ${cpus})` : "");
  if (only.has("startup")) {
    for (const cpus of cpuChoices) {
      currentCpus = cpus;
      // The page's first frame may take at most the same time as chromium's on all cores, and
      // 0.8 of it on two.
      const goal = cpus ? "<= 0.8x" : "<= 1.0x";
      for (const [screen, user, name] of [["login", null, "first frame, sign-in screen"], ["chat", "bench", "first frame, chat screen (stored token)"]]) {
        const figures = Object.fromEntries(sides.map((side) => [side, []]));
        const stages = Object.fromEntries(sides.map((side) => [side, []]));
        for (let i = 0; i < runs; i++) {
          const run = await both(`${screen}-${cpus ?? "all"}-${i}`, user, screen);
          for (const side of sides) figures[side].push(run[side].failed ? run[side] : run[side].ms);
          for (const side of sides) if (!run[side].failed) stages[side].push(run[side].stages);
        }
        // Where the time goes: each stage's median moment, in the order the stages end.
        const stageMedian = (side, name) => {
          const list = stages[side].filter((s) => name in s).map((s) => s[name]);
          return list.length ? median(list) : NaN;
        };
        for (const side of sides) {
          const names = [...new Set(stages[side].flatMap((s) => Object.keys(s)))];
          const moments = names.map((name) => [name, stageMedian(side, name)]).sort((a, b) => a[1] - b[1]);
          notes.push(`  ${screen} stages${onCpus(cpus)}, ${side} (median ms after start): ${moments.map(([name, m]) => `${name} ${m.toFixed(0)}`).join(", ") || "none reported"}`);
        }
        const firstFrames = Object.fromEntries(sides.map((side) => [side, medianOf(figures[side], (x) => x)]));
        await row(`${name}${onCpus(cpus)}, median of ${runs}`, firstFrames, ms, goal);
        if (screen === "login") {
          // The window showing the app's own colours (its first draw) against chromium's first
          // frame of the page; chromium shows nothing of the app before that.
          const pixels = stageMedian("host", "window-drawn");
          await row(`  first app pixels (window drawn)${onCpus(cpus)}`, { host: pixels, chromium: firstFrames.chromium, ...(values.baseline ? { baseline: stageMedian("baseline", "window-drawn") } : {}) }, ms, "<= 0.6x chromium's first frame");
        }
        notes.push(`  ${screen} runs${onCpus(cpus)} (ms), ${sides.join(" | ")}: ${sides.map((side) => runsOf(figures[side])).join("  |  ")}`);
      }
    }
    currentCpus = null;
  }
  if (only.has("usable") && values.daemon) {
    for (const cpus of cpuChoices) {
      currentCpus = cpus;
      const results = { host: [], ...(values.baseline ? { baseline: [] } : {}) };
      for (let i = 0; i < runs; i++) {
        for (const side of Object.keys(results)) {
          await ensureDaemon();
          const run = await attempt(() => hostRun(`usable-${side}-${cpus ?? "all"}-${i}`, "daemon", "chat", usable, usableSource, daemonHosts[side]));
          // Moments after the program's start; "the first screen" is the page's first frame.
          const t0 = run.failed ? 0 : run.chatScreenAt - run.ms;
          results[side].push(run.failed ? run : {
            chat: run.chatAt - t0,
            code: run.codeAt - t0,
            chatAfterFirst: run.chatAt - t0 - (run.stages["first-frame"] ?? NaN),
          });
        }
      }
      const pick = (key) => Object.fromEntries([...Object.entries(results).map(([side, list]) => [side, medianOf(list, (r) => r[key])]), ["chromium", "n/a (no daemon)"]]);
      await row(`chat usable after the first screen, daemon running${onCpus(cpus)}, median of ${runs}`, pick("chatAfterFirst"), ms, "<= 300 ms");
      await row(`  chat usable after start${onCpus(cpus)}`, pick("chat"), ms, "-");
      await row(`  Code mode usable after start (this computer online)${onCpus(cpus)}`, pick("code"), ms, "-");
      notes.push(`  usable runs${onCpus(cpus)} (chat after first screen / Code mode, ms), host: ${results.host.map((r) => (r.failed ? "x" : `${r.chatAfterFirst.toFixed(0)}/${r.code.toFixed(0)}`)).join(" ")}`);
    }
    currentCpus = null;
    await stopDaemon();
  }
  if (only.has("trace") && values.daemon) {
    for (const cpus of cpuChoices) {
      currentCpus = cpus;
      notes.push(...(await traceStartup(cpus)));
    }
    currentCpus = null;
    await stopDaemon();
  }
  if (only.has("idle")) {
    const idles = Object.fromEntries(sides.map((side) => [side, []]));
    for (let i = 0; i < memoryRuns; i++) {
      const run = await both(`idle-${i}`, "bench", "chat", idle);
      for (const side of sides) idles[side].push(run[side]);
    }
    await row(`idle PSS 5 s after the chat screen, median of ${memoryRuns}`, Object.fromEntries(sides.map((side) => [side, medianOf(idles[side], (x) => x.memory.mib)])), mb, "<= 0.35x");
    notes.push(`  idle runs (MiB), ${sides.join(" | ")}: ${sides.map((side) => runsOf(idles[side])).join("  |  ")}`);
    for (const side of sides) {
      const first = idles[side].find((x) => !x.failed);
      if (!first) continue;
      const parts = Object.entries(first.memory.parts).sort((a, b) => b[1] - a[1]).map(([name, m]) => `${name} ${m.toFixed(0)}`).join(", ");
      notes.push(`  idle PSS by process (MiB), ${side}, ${first.memory.processes} processes: ${parts}`);
    }
    const sandbox = new Set(idles.host.filter((x) => !x.failed).map((x) => x.sandbox));
    notes.push(`  web content sandbox of the host: ${[...sandbox].join(", ") || "not seen"}`);
  }
  if (only.has("open")) {
    for (const cpus of cpuChoices) {
      currentCpus = cpus;
      const open = await both(`open-${cpus ?? "all"}`, "long", "chat", opened, script({ kind: "open", title: "A long conversation" }));
      await row(`PSS 3 s after opening ${conversationLength} stored messages${onCpus(cpus)}`, each(open, (r) => r.memory.mib), mb, "<= 0.6x");
      await row(`  time to draw it (click to drawn; ${open.host.drawn ?? "?"} answers drawn at first)${onCpus(cpus)}`, each(open, (r) => r.openMs), ms, "<= 1.0x");
      await row(`    of which the conversation's fetch (click to its last byte)${onCpus(cpus)}`, each(open, (r) => r.fetchedAt ?? "not seen"), ms, "-");
      await row(`    the page's script has put the messages in (click to the change)${onCpus(cpus)}`, each(open, (r) => r.committedAt ?? "not seen"), ms, "-");
    }
    currentCpus = null;
  }
  if (only.has("turns")) {
    const turns = await both("turns", "turns", "chat", turned, script({ kind: "turns", count: turnCount, pause: 1500 }));
    const growth = (samples) => {
      const first = samples.find((s) => s.turn === 10), last = samples.at(-1);
      if (!first || last.turn === first.turn) throw new Error("too few turns to see growth");
      return { last: last.mib, perTurn: (last.mib - first.mib) / (last.turn - first.turn) };
    };
    await row(`PSS after ${turnCount} streamed turns`, each(turns, (r) => r.samples.at(-1).mib), mb, "<= 0.6x");
    await row(`  growth per turn, turns 10 to ${turnCount}`, each(turns, (r) => growth(r.samples).perTurn), { name: "MiB", digits: 2 }, "<= 0.1 MiB/turn");
    notes.push(`  PSS every ten turns (MiB): ${sides.map((side) => (turns[side].failed ? "x" : turns[side].samples.map((s) => s.mib.toFixed(0)).join(" "))).join("  |  ")}`);
  }
  if (only.has("stream") || only.has("blocks")) {
    await streamRows({ only, cpuChoices, onCpus, setCpus: (cpus) => { currentCpus = cpus; }, both, each, row, notes, script, streamed, rate, median, ms });
  }
  if (only.has("bridge")) await row("20 MB attachment through the bridge", { host: values.roundtrip || "not measured", chromium: "n/a (a page reads files without a bridge)" }, ms, "-");

  console.log("");
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => "| " + cells.map((c, i) => String(c).padEnd(widths[i])).join(" | ") + " |";
  console.log(line(header));
  console.log("|" + widths.map((w) => "-".repeat(w + 2)).join("|") + "|");
  for (const r of rows) console.log(line(r));
  for (const note of notes) console.log(note);
  console.log(`  load average at the end: ${await loadAverage()}`);

  page.server.close();
  await stop(service.child);
  await stop(xvfb.child);
}

main().then(() => process.exit(0), (error) => { console.error(error.message); process.exit(1); });
