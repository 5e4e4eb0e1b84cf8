// Drives the real desktop binary (velkari-desktop-test) through WebKitWebDriver, under an Xvfb
// of its own.
//
//   import { startDesktop } from "./harness.mjs";
//   const app = await startDesktop({ env: { APPDATA: dir, VELKARI_TEST_SERVICE_ORIGIN: origin } });
//   try {
//     await app.waitFor("return document.getElementById('root').childElementCount > 0");
//     const title = await app.execute("return document.title");
//     const answer = await app.invoke("get_device_id");          // {ok: value} or {error: text}
//     const raw = await app.executeAsync("const done = arguments[arguments.length - 1]; ...", [arg]);
//     await app.screenshot("/tmp/shot.png");
//   } finally {
//     await app.stop();
//   }
//
// startDesktop(options):
//   binary  the host to run; default $VELKARI_DESKTOP_BINARY (CTest sets it to the build's
//           velkari-desktop-test, the automation executable; the product refuses to be driven)
//   env     extra environment for the binary (APPDATA, VELKARI_TEST_SERVICE_ORIGIN, PATH with a
//           stand-in xdg-open first, ...). It reaches the binary through WebKitWebDriver, which
//           starts it with its own environment. A VELKARI_TEST_SERVICE_ORIGIN is also handed on
//           as VELKARI_SERVICE_ORIGIN, the daemon's own setting, so that a daemon the window
//           starts talks to the same service.
//   args    command-line arguments for the binary (none by default)
//   screen  Xvfb screen size, default "1600x1000x24"
//   notifications  true to put the fake notification service on the session bus first
//   accessibility  true to publish the window's accessibility tree: the accessibility bus is
//           started on the session bus before the window, and the window's bridge to it is left
//           on (without it the harness turns the bridge off, for speed)
//   windowManager  true to run a window manager (openbox) on the display before the window opens;
//           without it the display has none, as a bare X session
//   unprivileged   true to run the driver and the host as an ordinary user (uid 1000 in a user
//           namespace of their own, still root's files outside), as a desktop user runs them,
//           when the tests themselves run as root; WebKit's sandbox works differently for root
// Every desktop gets a private session bus of its own, as a desktop session has one.
// It returns:
//   execute(script, args)       runs a function body in the page and returns its value
//   executeAsync(script, args)  the same, but the body calls its last argument with the value
//   invoke(cmd, args)           calls a host command through the bridge and parses its JSON text
//                               in the page: {ok} or {error}
//   facility(name, args)        calls a shell facility the same way
//   click(selector)             WebDriver's element click on the first match: a user gesture
//   waitFor(script, timeoutMs)  polls a body until it returns a truthy value; returns that value
//   screenshot(path)            writes a PNG of the window's page
//   windowRect(rect)            asks for a new {x, y, width, height} (any subset) and returns the
//                               window's rectangle afterwards; with no argument only returns it
//   display                     the X display (":N") the window is on
//   sessionBus                  the address of its private session bus
//   notifications               with {notifications: true}: calls() lists what the service
//                               received (Notify, CloseNotification, ...), waitFor(predicate)
//                               waits for a matching call, click(id) and close(id) act as the user
//   hostPid()                   the pid of the host process the driver started
//   processes()                 {pid, ppid, name} of every process below the driver
//   xWindow(...args)            runs the x-window tool on the display (close TITLE, urgent TITLE,
//                               unfocus, focus TITLE); resolves with its output
//   stop()                      ends the session, the driver, the bus and Xvfb; safe to call twice
// startXvfb(screen) alone gives {child, display} for a test that runs the binary itself; stop
// the child with stopChild(child).
// Every process it starts is stopped by stop(), and also when the Node process exits.
// Servers a test starts itself must listen on 127.0.0.1 only.

import { execFile, spawn } from "node:child_process";
import { readFile, readdir, writeFile } from "node:fs/promises";
import net from "node:net";
import path from "node:path";

const children = new Set();
process.on("exit", () => {
  for (const child of children) {
    try { process.kill(-child.pid, "SIGKILL"); } catch { /* already gone */ }
  }
});

// A test killed by a signal still takes its Xvfb, driver and window with it.
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.once(signal, () => process.exit(128 + (signal === "SIGINT" ? 2 : 15)));
}

function track(child) {
  children.add(child);
  child.on("exit", () => children.delete(child));
  return child;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Xvfb picks a free display itself and writes its number to the given descriptor, so two
// suites running at once never race for the same display.
export async function startXvfb(screen = "1600x1000x24") {
  const child = track(spawn("Xvfb", ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
    detached: true,
  }));
  let errors = "";
  child.stderr.on("data", (chunk) => { errors += chunk; });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${errors}`)), 15000);
    child.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) { clearTimeout(timer); resolve(`:${text.trim()}`); }
    });
    child.on("exit", (code) => { clearTimeout(timer); reject(new Error(`Xvfb exited with ${code}: ${errors}`)); });
  });
  return { child, display };
}

// Openbox announces itself on the root window once it manages the screen; the window opened
// after that is the manager's from the start.
async function startWindowManager(display) {
  const tool = process.env.VELKARI_X_WINDOW;
  if (!tool) throw new Error("startDesktop: {windowManager: true} needs VELKARI_X_WINDOW (CTest sets it)");
  const child = track(spawn("openbox", ["--sm-disable"], {
    env: { ...process.env, DISPLAY: display },
    stdio: ["ignore", "ignore", "pipe"],
    detached: true,
  }));
  let errors = "";
  child.stderr.on("data", (chunk) => { errors += chunk; });
  const deadline = Date.now() + 15000;
  for (;;) {
    const ready = await new Promise((resolve) => {
      execFile(tool, ["wm"], { env: { ...process.env, DISPLAY: display } }, (error, stdout) => resolve(!error && stdout.trim() === "1"));
    });
    if (ready) return child;
    if (child.exitCode !== null || Date.now() > deadline) {
      await stopChild(child);
      throw new Error(`openbox did not start: ${errors}`);
    }
    await sleep(100);
  }
}

// Reads lines from a child's stdout until one matches, for programs that say when they are ready.
function firstLine(child, stream, match, what) {
  return new Promise((resolve, reject) => {
    let text = "";
    let errors = "";
    const timer = setTimeout(() => reject(new Error(`${what} did not start: ${errors}`)), 15000);
    child.stderr?.on("data", (chunk) => { errors += chunk; });
    stream.on("data", (chunk) => {
      text += chunk;
      for (const line of text.split("\n").slice(0, -1)) {
        if (match(line)) { clearTimeout(timer); resolve(line.trim()); return; }
      }
    });
    child.on("exit", (code) => { clearTimeout(timer); reject(new Error(`${what} exited with ${code}: ${errors}`)); });
  });
}

async function startSessionBus() {
  const child = track(spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"], {
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  }));
  const address = await firstLine(child, child.stdout, (line) => line.includes("="), "dbus-daemon");
  return { child, address };
}

// The accessibility bus of a desktop session, launched at once rather than on the first request, so
// that the window and a reader started later find the same bus without racing to start it.
async function startAccessibilityBus(busAddress, display) {
  const child = track(spawn("/usr/libexec/at-spi-bus-launcher", ["--launch-immediately"], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress, DISPLAY: display },
    stdio: ["ignore", "ignore", "pipe"],
    detached: true,
  }));
  const end = Date.now() + 10000;
  for (;;) {
    const owner = await new Promise((resolve) =>
      execFile("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
      { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress } },
      (error, stdout) => resolve(!error && /boolean true/.test(stdout))));
    if (owner) return child;
    if (child.exitCode !== null || Date.now() > end) throw new Error("the accessibility bus did not start");
    await sleep(50);
  }
}

async function startNotificationService(busAddress) {
  const binary = process.env.VELKARI_FAKE_NOTIFICATIONS;
  if (!binary) throw new Error("startDesktop: {notifications: true} needs VELKARI_FAKE_NOTIFICATIONS (CTest sets it)");
  const child = track(spawn(binary, [], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: busAddress },
    stdio: ["pipe", "pipe", "pipe"],
    detached: true,
  }));
  const calls = [];
  let pending = "";
  child.stdout.on("data", (chunk) => {
    pending += chunk;
    const lines = pending.split("\n");
    pending = lines.pop();
    for (const line of lines) if (line.startsWith("{")) calls.push(JSON.parse(line));
  });
  await firstLine(child, child.stdout, (line) => line === "ready", "the fake notification service");
  return {
    child,
    calls: () => [...calls],
    async waitFor(predicate, timeoutMs = 10000) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        const found = calls.find(predicate);
        if (found) return found;
        if (Date.now() > end) throw new Error(`no such notification call; received: ${JSON.stringify(calls)}`);
        await sleep(50);
      }
    },
    click: (id) => child.stdin.write(`click ${id}\n`),
    close: (id) => child.stdin.write(`close ${id}\n`),
  };
}

// {pid, ppid, name} of every process below the given one, read from /proc.
export async function descendants(root) {
  const all = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => "");
    const close = stat.lastIndexOf(")");
    if (close < 0) continue;
    const fields = stat.slice(close + 2).split(" ");
    all.push({ pid: Number(entry), ppid: Number(fields[1]), name: stat.slice(stat.indexOf("(") + 1, close) });
  }
  const tree = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const entry of all) if (tree.has(entry.ppid) && !tree.has(entry.pid)) { tree.add(entry.pid); grew = true; }
  }
  return all.filter((entry) => entry.pid !== root && tree.has(entry.pid));
}

export async function stopChild(child, signal = "SIGTERM") {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  try { process.kill(-child.pid, signal); } catch { return; }
  // The timer is cleared once the child is gone: a pending one would keep Node running for its
  // whole five seconds after everything else has stopped.
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve("timeout"), 5000);
  });
  const outcome = await Promise.race([exited, timeout]);
  clearTimeout(timer);
  if (outcome === "timeout") {
    try { process.kill(-child.pid, "SIGKILL"); } catch { /* gone */ }
    await exited;
  }
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const payload = await response.json().catch(() => ({}));
  if (!response.ok) {
    const value = payload.value ?? {};
    throw new Error(`WebDriver ${method} ${path}: ${value.error ?? response.status} ${value.message ?? ""}`.trim());
  }
  return payload.value;
}

export async function startDesktop(options = {}) {
  const binary = options.binary ?? process.env.VELKARI_DESKTOP_BINARY;
  if (!binary) throw new Error("startDesktop: no binary (set VELKARI_DESKTOP_BINARY or pass {binary})");

  const stops = [];
  const stopAll = async () => {
    while (stops.length) await stops.pop()().catch(() => {});
  };
  try {
    const xvfb = await startXvfb(options.screen ?? "1600x1000x24");
    stops.push(() => stopChild(xvfb.child));
    if (options.windowManager) {
      const manager = await startWindowManager(xvfb.display);
      stops.push(() => stopChild(manager));
    }

    const bus = await startSessionBus();
    stops.push(() => stopChild(bus.child));
    if (options.accessibility) {
      const launcher = await startAccessibilityBus(bus.address, xvfb.display);
      stops.push(() => stopChild(launcher));
    }
    let notifications;
    if (options.notifications) {
      notifications = await startNotificationService(bus.address);
      stops.push(() => stopChild(notifications.child));
    }

    const port = await freePort();
    const driverLog = [];
    const unprivileged = options.unprivileged && process.getuid() === 0
      ? ["bwrap", "--dev-bind", "/", "/", "--unshare-user", "--uid", "1000", "--gid", "1000", "--"] : [];
    const command = [...unprivileged, "WebKitWebDriver", `--port=${port}`, "--host=127.0.0.1"];
    const driver = track(spawn(command[0], command.slice(1), {
      env: {
        ...process.env,
        DISPLAY: xvfb.display,
        DBUS_SESSION_BUS_ADDRESS: bus.address,
        // No accessibility bus and no portal lookups: they only add start-up delay here.
        ...(options.accessibility ? {} : { NO_AT_BRIDGE: "1", GTK_A11Y: "none" }),
        ...(options.env?.VELKARI_TEST_SERVICE_ORIGIN ? { VELKARI_SERVICE_ORIGIN: options.env.VELKARI_TEST_SERVICE_ORIGIN } : {}),
        ...options.env,
      },
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    }));
    for (const stream of [driver.stdout, driver.stderr]) stream.on("data", (chunk) => driverLog.push(String(chunk)));
    stops.push(() => stopChild(driver));

    const base = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + 15000;
    for (;;) {
      try {
        await request(base, "GET", "/status");
        break;
      } catch (error) {
        if (Date.now() > deadline || driver.exitCode !== null) throw new Error(`WebKitWebDriver did not start: ${driverLog.join("")}`);
        await sleep(100);
      }
    }

    const session = await request(base, "POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary, args: options.args ?? [] },
          timeouts: { script: 30000 },
        },
      },
    });
    const sessionPath = `/session/${session.sessionId}`;
    stops.push(() => request(base, "DELETE", sessionPath).catch(() => {}));

    const execute = (script, args = []) => request(base, "POST", `${sessionPath}/execute/sync`, { script, args });
    const executeAsync = (script, args = []) => request(base, "POST", `${sessionPath}/execute/async`, { script, args });
    // The bridge answers with the result's JSON text, which is parsed in the page as host.ts
    // does; a large one comes as "stream:" and the address to fetch it from, as host.ts fetches
    // it. Any other answer shows up as an error, so a test never passes on the wrong form.
    const bridge = (message) => executeAsync(
      `const done = arguments[arguments.length - 1];
       const whole = (text) => typeof text === "string" && text.startsWith("stream:/.velkari/answer/")
         ? fetch(text.slice("stream:".length)).then((r) => r.text()) : text;
       window.webkit.messageHandlers.velkari.postMessage(arguments[0]).then(whole)
         .then((text) => done(typeof text === "string" ? { ok: JSON.parse(text) } : { error: "an answer that is not JSON text: " + typeof text }),
               (error) => done({ error: error instanceof Error ? error.message : String(error) }));`,
      [message]);

    const processes = () => descendants(driver.pid);
    const hostName = path.basename(binary).slice(0, 15);

    let stopped = false;
    return {
      display: xvfb.display,
      sessionBus: bus.address,
      notifications,
      processes,
      async hostPid() {
        const host = (await processes()).find((entry) => entry.name === hostName);
        if (!host) throw new Error(`no ${hostName} process below the driver`);
        return host.pid;
      },
      xWindow(...args) {
        const tool = process.env.VELKARI_X_WINDOW;
        if (!tool) return Promise.reject(new Error("xWindow needs VELKARI_X_WINDOW (CTest sets it)"));
        return new Promise((resolve, reject) => {
          execFile(tool, args, { env: { ...process.env, DISPLAY: xvfb.display } }, (error, stdout, stderr) => {
            if (error) reject(new Error(`x-window ${args.join(" ")}: ${stderr || error.message}`));
            else resolve(stdout.trim());
          });
        });
      },
      execute,
      executeAsync,
      // WebDriver's element click: the driver presses the element as a user would, so the page
      // gets a user gesture (which a script's own click() is not, for the clipboard).
      async click(selector) {
        const element = await request(base, "POST", `${sessionPath}/element`, { using: "css selector", value: selector });
        const id = Object.values(element)[0];
        await request(base, "POST", `${sessionPath}/element/${id}/click`, {});
      },
      invoke: (cmd, args = {}) => bridge({ cmd, args }),
      facility: (name, args = {}) => bridge({ facility: name, args }),
      async waitFor(script, timeoutMs = 15000) {
        const end = Date.now() + timeoutMs;
        for (;;) {
          const value = await execute(script).catch(() => undefined);
          if (value) return value;
          if (Date.now() > end) throw new Error(`waitFor timed out: ${script}`);
          await sleep(100);
        }
      },
      async windowRect(rect) {
        if (rect) return request(base, "POST", `${sessionPath}/window/rect`, rect);
        return request(base, "GET", `${sessionPath}/window/rect`);
      },
      async screenshot(path) {
        const png = await request(base, "GET", `${sessionPath}/screenshot`);
        await writeFile(path, Buffer.from(png, "base64"));
      },
      driverLog: () => driverLog.join(""),
      async stop() {
        if (stopped) return;
        stopped = true;
        await stopAll();
      },
    };
  } catch (error) {
    await stopAll();
    throw error;
  }
}
