// Start-up of the real desktop window with a stored sign-in while the service is down: the
// window keeps the token, shows the offline screen and retries, and opens the chat by itself
// once the service runs again on the same address, with no click and no reload.
//
// Needs VELKARI_DESKTOP_BINARY (the automation executable) and VELKARI_SERVICE_BIN; CTest sets both.
// With VELKARI_SCREENSHOTS set, the X server's picture of the window is saved at each stage.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdir, mkdtemp, readdir } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { freePort, startDesktop } from "./harness.mjs";
import { endJourney, until, userToken } from "./journey-support.mjs";

/** The reference service on a chosen port and database, so that it can stop and come back. */
async function serviceOn(port, dir) {
  const origin = `http://127.0.0.1:${port}`;
  const child = spawn(
    process.env.VELKARI_SERVICE_BIN,
    ["--listen", `127.0.0.1:${port}`, "--db", join(dir, "service.db"), "--quiet"],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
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

/** The window as the X server draws it, when pictures are asked for. */
async function xPicture(app, name) {
  const shots = process.env.VELKARI_SCREENSHOTS;
  if (!shots) return;
  // The X server's picture follows the page's frames a moment later than the page's own state.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await promisify(execFile)("import", ["-display", app.display, "-window", "root", join(shots, `${name}.png`)]);
}

const screenIs = (name) => `return document.querySelector('[data-screen="${name}"]') !== null`;

test("a stored sign-in survives a service that is down at start, and the chat opens by itself when it returns", async () => {
  const root = await mkdtemp(join(tmpdir(), "velkari-offline-start-"));
  const appdata = join(root, "appdata");
  const dataDir = join(appdata, "velkari");
  const env = {
    APPDATA: appdata,
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_DATA_HOME: join(root, "data"),
    XDG_CACHE_HOME: join(root, "cache"),
    XDG_RUNTIME_DIR: join(root, "runtime"),
  };
  for (const dir of [appdata, env.XDG_CONFIG_HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME]) await mkdir(dir);
  await mkdir(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  // No session bus: the token key goes to a key file under the private config folder, which
  // the second window finds again.
  delete process.env.DBUS_SESSION_BUS_ADDRESS;

  const port = await freePort();
  let service = await serviceOn(port, root);
  env.VELKARI_TEST_SERVICE_ORIGIN = service.origin;
  let app;
  try {
    // A first run stores the sign-in through the window's own host commands.
    const token = await userToken(service.origin, "offline@example.com");
    app = await startDesktop({ env });
    await app.waitFor(screenIs("login"), 30000);
    for (const [cmd, value] of [["write_user_token", token], ["write_machine_token", "mt-desktop"]]) {
      assert.deepEqual(await app.invoke(cmd, { token: value }), { ok: null }, cmd);
    }
    await app.stop();
    app = undefined;
    await service.stop();

    // The program starts while nothing answers on the service's address.
    const started = Date.now();
    app = await startDesktop({ env });
    await app.waitFor(screenIs("offline"), 30000);
    const shownAfter = Date.now() - started;
    const text = await app.execute(`return document.querySelector('[data-screen="offline"]').textContent`);
    for (const expected of ["Сервис недоступен", service.origin, "Повторить"]) assert.ok(text.includes(expected), text);
    assert.doesNotMatch(text, /Load failed|Failed to fetch/);
    // The timed attempts go on while the service stays down.
    await app.waitFor(`return /Попыток: [3-9]/.test(document.querySelector(".offline-attempts").textContent)`, 20000);
    await xPicture(app, "desktop-offline");
    assert.ok((await readdir(dataDir)).includes("user_token"), "the stored sign-in is kept");
    assert.equal(await app.execute("return window.__velkari_userToken ?? null"), null);

    service = await serviceOn(port, root);
    const back = Date.now();
    // No click and no reload: the next timed attempt (at most 30 s away) finds the service.
    await app.waitFor(screenIs("chat"), 45000);
    const chatAfter = Date.now() - back;
    await app.waitFor(`return document.querySelector(".empty-name")?.textContent === "offline"`, 10000);
    assert.equal(await app.execute("return window.__velkari_userToken"), token);
    await xPicture(app, "desktop-offline-chat");
    console.log(`# offline screen ${shownAfter} ms after the window started; chat ${chatAfter} ms after the service returned`);
  } finally {
    await endJourney({ app, dataDir, service, root });
  }
});
