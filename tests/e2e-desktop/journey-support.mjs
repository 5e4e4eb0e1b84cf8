// What the desktop journeys share: waiting for a condition, a reference service of the
// journey's own on a free loopback port with a database in the journey's folder, a user signed
// in over HTTP, a stand-in for the system's address opener, and the clean-up of the daemon that
// a window starts.
import { spawn } from "node:child_process";
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort } from "./harness.mjs";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function until(what, probe, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Starts the reference service; `stop` ends it and waits for it to exit. */
export async function startService(dir, extraArgs = []) {
  const binary = process.env.VELKARI_SERVICE_BIN;
  if (!binary) throw new Error("VELKARI_SERVICE_BIN must name the built velkari-service");
  const port = await freePort();
  const origin = `http://127.0.0.1:${port}`;
  const child = spawn(binary, ["--listen", `127.0.0.1:${port}`, "--db", join(dir, "service.db"), "--quiet", ...extraArgs], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  let log = "";
  child.stderr.on("data", (chunk) => (log += chunk));
  await until("the service", async () => {
    if (child.exitCode !== null) throw new Error(`velkari-service exited: ${log}`);
    return fetch(`${origin}/health`).then((r) => r.ok, () => false);
  });
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    await exited;
    clearTimeout(timer);
  };
  return { origin, stop };
}

/** Signs a user in over HTTP alone, approving the device code as the person in the browser would. */
export async function userToken(origin, email) {
  const { code } = await (await fetch(`${origin}/auth/device-code`, { method: "POST" })).json();
  const approval = await fetch(`${origin}/auth/verify`, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ code, email }),
  });
  if (approval.status !== 200) throw new Error(`approval answered ${approval.status}`);
  const answer = await (await fetch(`${origin}/auth/device-token?code=${encodeURIComponent(code)}`)).json();
  if (answer.status !== "approved" || !answer.token) throw new Error(`sign-in ended ${answer.status}`);
  return answer.token;
}

/**
 * The host opens addresses with argv ["xdg-open", url]. This writes a stand-in into `dir`/bin that
 * only appends the address to `record`, so that a test can play the person in the browser; the
 * folder it returns goes first on the window's PATH.
 */
export async function recordingXdgOpen(dir, record) {
  const bin = join(dir, "bin");
  await mkdir(bin, { recursive: true });
  const script = join(bin, "xdg-open");
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  await chmod(script, 0o755);
  return bin;
}

/** The pid the data directory names, when that process still is the daemon. */
export async function daemonPid(dataDir) {
  const text = await readFile(join(dataDir, "watchdog.pid"), "utf8").catch(() => "");
  const pid = Number.parseInt(text.trim(), 10);
  if (!Number.isInteger(pid) || pid <= 1) return null;
  // A number that another process took since is not the daemon's.
  const command = await readFile(`/proc/${pid}/cmdline`, "utf8").catch(() => "");
  return command.split("\0")[0].endsWith("/velkari") ? pid : null;
}

/**
 * The chat opens while the window still starts its daemon behind it. A test that reached the chat
 * waits for that start, so that the daemon it stops afterwards is the one the window started.
 */
export async function waitForDaemonStart(app, dataDir) {
  if (!("ok" in (await app.invoke("find_demon_binary")))) return;
  await until("the daemon the window starts", async () => (await daemonPid(dataDir)) !== null);
}

/** A daemon started by the window outlives it by design; a test must not leave one behind. */
export async function stopLeftoverDaemon(dataDir) {
  const pid = await daemonPid(dataDir);
  if (pid === null) return;
  try {
    process.kill(pid, "SIGKILL");
  } catch {
    // Already gone.
  }
}

/**
 * Stops what a journey started, in the order that leaves nothing behind: the window's daemon
 * (asked first, then killed if it outlived the window), the window, the service and the private
 * home. `app` may be missing when the journey failed before the window opened.
 */
export async function endJourney({ app, dataDir, service, root }) {
  if (app) {
    await app.invoke("stop_watchdog").catch(() => {});
    await app.stop();
  }
  await stopLeftoverDaemon(dataDir);
  await service.stop();
  await rm(root, { recursive: true, force: true });
}

/** The JSON body of a service answer; any answer other than 2xx is an error naming the address. */
export async function json(response) {
  if (!response.ok) throw new Error(`${response.url} answered ${response.status}`);
  return response.json();
}

/**
 * Pairs a computer the way the setup screen does, over HTTP: the device-code pairing's three
 * steps, claimed for the signed-in user. Resolves with the machine token the daemon needs.
 */
export async function pair(origin, token, deviceId, machineName = "desktop-test") {
  const init = await json(await fetch(`${origin}/machines/pair/init`, { method: "POST" }));
  await json(
    await fetch(`${origin}/machines/pair/claim`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify({ code: init.pairing_code, machine_name: machineName, device_id: deviceId }),
    }),
  );
  const status = await json(await fetch(`${origin}/machines/pair/status?token=${encodeURIComponent(init.pairing_token)}`));
  return status.machineToken;
}

/**
 * A script for the page: clicks the first button whose text is exactly `label` inside `scope`,
 * when it is there and enabled, and says whether it did. Used with waitFor, it waits for a button
 * that appears or becomes enabled later.
 */
export const clickButton = (scope, label) => `
  const root = document.querySelector(${JSON.stringify(scope)});
  const button = root && [...root.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(label)});
  if (!button || button.disabled) return false;
  button.click();
  return true;`;

/** Types a message into the composer and presses Enter until the composer has taken it. */
export async function send(app, message) {
  await app.execute(
    `const area = document.querySelector("textarea.composer-input");
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, arguments[0]);
     area.dispatchEvent(new Event("input", { bubbles: true }));
     return true;`,
    [message],
  );
  await app.waitFor(
    `const area = document.querySelector("textarea.composer-input");
     if (area.value === "") return true;
     area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
     return false;`,
    10000,
  );
}

/**
 * A private home for one window: a temporary folder with the application-data folder and the
 * XDG folders under it, and `env` naming them for startDesktop. The web view keeps its storage
 * under the XDG data folder, so one journey's switches (and the storage of whoever runs the tests)
 * stay out of the next. Without a session bus the token key goes to a key file under the private
 * config folder, so the bus of the shell that started the tests is taken out of the environment.
 */
export async function privateHome(name) {
  const root = await mkdtemp(join(tmpdir(), `velkari-${name}-`));
  const appdata = join(root, "appdata");
  const folders = { config: join(root, "config"), data: join(root, "data"), cache: join(root, "cache") };
  for (const dir of [appdata, ...Object.values(folders)]) await mkdir(dir);
  const runtime = join(root, "runtime");
  await mkdir(runtime, { mode: 0o700 });
  delete process.env.DBUS_SESSION_BUS_ADDRESS;
  const env = {
    APPDATA: appdata,
    XDG_CONFIG_HOME: folders.config,
    XDG_DATA_HOME: folders.data,
    XDG_CACHE_HOME: folders.cache,
    XDG_RUNTIME_DIR: runtime,
  };
  return { root, appdata, dataDir: join(appdata, "velkari"), env };
}

/**
 * Opens a Code-mode session on `project` in a signed-in window whose daemon is connecting: the
 * native folder dialog is stood in for so that it answers with the project folder, and the folder
 * is picked once this computer is listed online, since sessions are made on the selected machine.
 * The page keeps the handler object alive itself: the web view may otherwise drop its script
 * wrapper, and the replaced method with it, and hand out a fresh one on the next call. Resolves
 * once the project strip is shown.
 */
export async function pickProject(app, project, machineName = "desktop-test") {
  await app.execute(
    `const folder = arguments[0];
     const bridge = window.webkit.messageHandlers.velkari;
     window.__keptBridge = bridge;
     const inner = bridge.postMessage.bind(bridge);
     bridge.postMessage = (message) =>
       message && message.facility === "open_dialog" ? Promise.resolve(JSON.stringify([folder])) : inner(message);
     return true;`,
    [project],
  );
  await app.waitFor(
    `return [...document.querySelectorAll('.sidebar-entry[data-active="true"]')].some((entry) =>
      entry.textContent.includes(${JSON.stringify(machineName)}) && entry.querySelector('.device-dot[data-online="true"]'))`,
    30000,
  );
  if (!(await app.execute(clickButton(".mode-switch", "Code")))) throw new Error("the mode switch has no Code button");
  await app.waitFor(clickButton(".empty-state", "Выбрать папку"), 15000);
  await app.waitFor(`return document.querySelector(".project-strip") !== null`, 20000);
}
