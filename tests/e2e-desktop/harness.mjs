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
// It returns:
//   execute(script, args)       runs a function body in the page and returns its value
//   executeAsync(script, args)  the same, but the body calls its last argument with the value
//   invoke(cmd, args)           calls a host command through the bridge and parses its JSON text
//                               in the page: {ok} or {error}
//   facility(name, args)        calls a shell facility the same way
//   waitFor(script, timeoutMs)  polls a body until it returns a truthy value; returns that value
//   screenshot(path)            writes a PNG of the window's page
//   windowRect(rect)            asks for a new {x, y, width, height} (any subset) and returns the
//                               window's rectangle afterwards; with no argument only returns it
//   display                     the X display (":N") the window is on
//   stop()                      ends the session, the driver and Xvfb; safe to call twice
// Every process it starts is stopped by stop(), and also when the Node process exits.
// Servers a test starts itself must listen on 127.0.0.1 only.

import { spawn } from "node:child_process";
import { writeFile } from "node:fs/promises";
import net from "node:net";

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
async function startXvfb(screen) {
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

async function stopChild(child, signal = "SIGTERM") {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  try { process.kill(-child.pid, signal); } catch { return; }
  const timeout = sleep(5000).then(() => "timeout");
  if ((await Promise.race([exited, timeout])) === "timeout") {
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

    const port = await freePort();
    const driverLog = [];
    const driver = track(spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env: {
        ...process.env,
        DISPLAY: xvfb.display,
        // No accessibility bus and no portal lookups: they only add start-up delay here.
        NO_AT_BRIDGE: "1",
        GTK_A11Y: "none",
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
    // does. Any other answer shows up as an error, so a test never passes on the wrong form.
    const bridge = (message) => executeAsync(
      `const done = arguments[arguments.length - 1];
       window.webkit.messageHandlers.velkari.postMessage(arguments[0])
         .then((text) => done(typeof text === "string" ? { ok: JSON.parse(text) } : { error: "an answer that is not JSON text: " + typeof text }),
               (error) => done({ error: error instanceof Error ? error.message : String(error) }));`,
      [message]);

    let stopped = false;
    return {
      display: xvfb.display,
      execute,
      executeAsync,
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
