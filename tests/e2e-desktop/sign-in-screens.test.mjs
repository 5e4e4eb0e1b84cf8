// The screens before the chat in the real window: the sign-in screen shows the device code and
// the address to copy, and the setup screen offers a way back to sign-in that stops the pairing.
// Both are drawn under the window's own title bar. Pictures of both screens in both languages at
// 900x600 and 1920x1080 are saved when VELKARI_SCREENSHOTS is set.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdir, mkdtemp, readFile, readdir, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { freePort, startDesktop } from "./harness.mjs";
import { recordingXdgOpen, startService, stopLeftoverDaemon, until, userToken } from "./journey-support.mjs";
import { savePicture } from "./x-picture.mjs";

/**
 * Passes every request on to the service, except that pairing claims are held until `release`
 * is called: the setup screen then stays on its claiming step for as long as the test needs.
 */
async function holdingProxy(target) {
  let release;
  const released = new Promise((resolve) => (release = resolve));
  const server = createServer(async (request, response) => {
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    if (request.url.startsWith("/machines/pair/claim")) await released;
    const headers = { ...request.headers };
    delete headers.host;
    try {
      const answer = await fetch(target + request.url, {
        method: request.method,
        headers,
        body: ["GET", "HEAD"].includes(request.method) ? undefined : Buffer.concat(chunks),
      });
      const body = Buffer.from(await answer.arrayBuffer());
      const out = {};
      answer.headers.forEach((value, name) => {
        if (name !== "content-encoding" && name !== "transfer-encoding" && name !== "content-length") out[name] = value;
      });
      response.writeHead(answer.status, out).end(body);
    } catch {
      response.writeHead(502).end();
    }
  });
  const port = await freePort();
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${port}`,
    release: () => release(),
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

const screenIs = (name) => `return document.querySelector('[data-screen="${name}"]') !== null`;
const titleBars = (app) => app.execute(`return document.querySelectorAll('[data-part="title-bar"] .title-bar-button').length`);

const SIZES = [
  [900, 600],
  [1920, 1080],
];

test("sign-in shows the code and the address to copy, and setup goes back to sign-in without pairing", async () => {
  const root = await mkdtemp(join(tmpdir(), "velkari-sign-in-screens-"));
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
  delete process.env.DBUS_SESSION_BUS_ADDRESS;
  const opened = join(root, "opened.txt");
  const bin = await recordingXdgOpen(root, opened);
  const service = await startService(root);
  const proxy = await holdingProxy(service.origin);
  let app;
  try {
    app = await startDesktop({
      screen: "1920x1200x24",
      env: { ...env, PATH: `${bin}:${process.env.PATH}`, VELKARI_TEST_SERVICE_ORIGIN: proxy.origin },
    });
    await app.windowRect({ x: 0, y: 0, width: 900, height: 600 });
    await app.waitFor(screenIs("login"), 30000);
    assert.equal(await titleBars(app), 3, "minimise, maximise and close over the sign-in screen");
    // The theme's faces come from the program itself, not from whatever the system has.
    const faces = await app.executeAsync(`const done = arguments[arguments.length - 1];
      document.fonts.ready.then(() => done([...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replace(/"/g, ""))));`);
    assert.ok(faces.includes("JetBrains Mono") && faces.includes("Fraunces"), faces.join(", "));
    await savePicture(app, "desktop-login-idle-900x600");

    // The code on screen is the one the service gave, which the address the browser got names.
    await app.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Войти").click(); return true;`);
    const url = (await until("the browser to be opened", () => readFile(opened, "utf8").catch(() => ""))).trim();
    const shown = await app.waitFor(`const code = document.querySelector('[data-part="device-code"]');
      const address = document.querySelector('[data-part="device-url"]');
      return code && address && [code.textContent, address.textContent];`);
    assert.equal(shown[1], url);
    assert.equal(new URL(url).searchParams.get("code"), shown[0]);

    // A real press on the copy button is a user gesture, which WebKitGTK's clipboard requires.
    await app.click(".login-device-copy");
    await app.waitFor(`return document.querySelector(".login-device-copy")?.dataset.state === "copied"`);
    for (const [width, height] of SIZES) {
      await app.windowRect({ x: 0, y: 0, width, height });
      await savePicture(app, `desktop-login-waiting-ru-${width}x${height}`);
    }
    await app.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Отмена").click(); return true;`);

    // Signed in but not paired: the setup screen, held on its claiming step.
    const token = await userToken(service.origin, "setup@example.com");
    assert.ok("ok" in (await app.invoke("write_user_token", { token })));
    await app.execute("location.reload(); return true;");
    await app.waitFor(screenIs("setup"), 30000);
    await app.waitFor(`return document.querySelector('.setup-step[data-state="current"]')?.dataset.step === "claiming"`);
    assert.equal(await titleBars(app), 3, "minimise, maximise and close over the setup screen");
    for (const [width, height] of SIZES) {
      await app.windowRect({ x: 0, y: 0, width, height });
      await savePicture(app, `desktop-setup-claiming-ru-${width}x${height}`);
    }

    await app.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Назад ко входу").click(); return true;`);
    await app.waitFor(screenIs("login"));
    // The claim the service answers now comes too late to pair anything.
    proxy.release();
    await new Promise((resolve) => setTimeout(resolve, 3000));
    assert.equal(await app.execute(screenIs("login")), true);
    const files = await readdir(dataDir);
    assert.equal(files.includes("user_token"), false, files.join(", "));
    assert.equal(files.includes("machine_token"), false, files.join(", "));

    // English is chosen in settings, so the English sign-in screen is the one after a sign-out.
    await app.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Войти").click(); return true;`);
    const second = await until("the browser to be opened again", async () => {
      const lines = (await readFile(opened, "utf8").catch(() => "")).trim().split("\n");
      return lines.length > 1 && lines[lines.length - 1];
    });
    const approval = await fetch(`${service.origin}/auth/verify`, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams({ code: new URL(second).searchParams.get("code"), email: "setup@example.com" }),
    });
    assert.equal(approval.status, 200);
    await app.waitFor(screenIs("chat"), 30000);
    await app.execute(`document.querySelector('[data-part="sidebar"] [aria-label="Настройки"]').click(); return true;`);
    await app.waitFor(screenIs("settings"));
    await app.execute(`document.querySelector('[data-row="language"] .select-trigger').click(); return true;`);
    await app.execute(`[...document.querySelectorAll(".select-option")].find((o) => o.textContent === "English").click(); return true;`);
    await app.execute(`document.querySelector('[data-tab="account"]').click(); return true;`);
    await app.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Sign out").click(); return true;`);
    await app.execute(`[...document.querySelectorAll('[role="alertdialog"] button')].find((b) => b.textContent.trim() === "Sign out").click(); return true;`);
    await app.waitFor(screenIs("login"));
    await app.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Sign in").click(); return true;`);
    await app.waitFor(`return document.querySelector('[data-part="device-code"]') !== null`);
    assert.equal(await app.execute(`return document.querySelector(".login-device-label").textContent`), "Device code");
    for (const [width, height] of SIZES) {
      await app.windowRect({ x: 0, y: 0, width, height });
      await savePicture(app, `desktop-login-waiting-en-${width}x${height}`);
    }
  } finally {
    if (app) await app.stop();
    await stopLeftoverDaemon(dataDir);
    await proxy.stop();
    await service.stop();
    await rm(root, { recursive: true, force: true });
  }
});
