// The real binary under Xvfb, driven through WebKitWebDriver: the page comes from the embedded
// table, the first screen is drawn, the bridge answers (and refuses) as the host promises, and
// the page can neither leave its origin nor reach anything but the granted facilities.

import assert from "node:assert/strict";
import { mkdtemp, readFile, rm, access } from "node:fs/promises";
import { spawn } from "node:child_process";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { freePort, startDesktop } from "./harness.mjs";
import { recordingXdgOpen } from "./journey-support.mjs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

describe("desktop smoke", () => {
  let app;
  let dir;
  let launches;
  let serviceOrigin;
  let foreign;
  let foreignHits = 0;

  // Every address the host hands to the system's default handler, as the stand-in recorded it.
  const launched = async () => (await readFile(launches, "utf8").catch(() => "")).split("\n").filter(Boolean);

  before(async () => {
    dir = await mkdtemp(path.join(tmpdir(), "velkari-smoke-"));
    launches = path.join(dir, "launches.log");
    // A stand-in for the desktop's URI launcher, first on PATH, that only records its argument.
    const bin = await recordingXdgOpen(dir, launches);

    foreign = http.createServer((request, response) => {
      foreignHits += 1;
      response.end("<script>window.webkit.messageHandlers.velkari.postMessage({cmd: 'get_device_id', args: {}}).then((text) => JSON.parse(text))</script>");
    });
    await new Promise((resolve) => foreign.listen(0, "127.0.0.1", resolve));

    serviceOrigin = `http://127.0.0.1:${await freePort()}`;
    app = await startDesktop({
      env: { APPDATA: path.join(dir, "appdata"), VELKARI_TEST_SERVICE_ORIGIN: serviceOrigin, PATH: `${bin}:${process.env.PATH}` },
    });
    await app.waitFor("return document.getElementById('root').childElementCount > 0");
  });

  after(async () => {
    await app?.stop();
    await new Promise((resolve) => foreign?.close(resolve) ?? resolve());
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("loads the page from the embedded table at the window's size and draws the first screen", async () => {
    const page = await app.execute(`return {
      href: location.href, origin: location.origin, secure: isSecureContext, title: document.title,
      lang: document.documentElement.lang, dark: document.documentElement.classList.contains("dark"),
      width: innerWidth, height: innerHeight, config: window.__VELKARI_CONFIG__,
      script: document.querySelector('script[type="module"]')?.src,
      stylesheet: document.querySelector('link[rel="stylesheet"]')?.href,
      rules: [...document.styleSheets].reduce((count, sheet) => count + sheet.cssRules.length, 0),
    }`);
    assert.equal(page.href, "velkari://localhost/index.html");
    assert.equal(page.origin, "velkari://localhost");
    assert.equal(page.secure, true);
    assert.equal(page.title, "Velkari");
    assert.equal(page.lang, "ru");
    assert.equal(page.dark, true);
    assert.deepEqual([page.width, page.height], [1200, 800]);
    assert.deepEqual(page.config, { serviceOrigin });
    assert.match(page.script, /^velkari:\/\/localhost\/assets\/.+\.js$/);
    assert.match(page.stylesheet, /^velkari:\/\/localhost\/assets\/.+\.css$/);
    assert.ok(page.rules > 10, "the stylesheet was served and parsed");

    const shot = path.join(dir, "first-screen.png");
    await app.screenshot(shot);
    const png = await readFile(shot);
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1200, 800]);
  });

  it("keeps the window at least 900 x 600", async () => {
    await app.windowRect({ width: 500, height: 400 });
    const size = await app.execute("return [innerWidth, innerHeight]");
    assert.ok(size[0] >= 900 && size[1] >= 600, `shrunk to ${size}`);
    await app.windowRect({ width: 1200, height: 800 });
  });

  it("serves an unknown path as the page and each asset with its type", async () => {
    const answers = await app.executeAsync(`const done = arguments[arguments.length - 1];
      const script = document.querySelector('script[type="module"]').src;
      Promise.all(["/settings", script].map((url) => fetch(url).then(async (r) => [r.status, r.headers.get("content-type"), (await r.text()).length])))
        .then(done, (error) => done(String(error)));`);
    assert.equal(answers[0][0], 200);
    assert.match(answers[0][1], /^text\/html/);
    assert.match(answers[1][1], /^text\/javascript/);
    assert.ok(answers[1][2] > 1000);
  });

  it("answers commands through the bridge and refuses bad calls before any body runs", async () => {
    const cases = [
      { cmd: "no_such_command", args: {}, error: /Unknown command `no_such_command`/ },
      { cmd: "Get_Device_Id", args: {}, error: /Unknown command/ },
      { cmd: "read_machine_token", args: {}, error: /Unknown command/ },
      { cmd: "write_user_token", args: {}, error: /`token`.*`write_user_token`/ },
      { cmd: "write_user_token", args: { token: 12345 }, error: /`token`.*`write_user_token`.*number/ },
      { cmd: "start_watchdog", args: { binary_path: "/bin/true" }, error: /`binaryPath`.*`start_watchdog`/ },
    ];
    for (const { cmd, args, error } of cases) {
      const answer = await app.invoke(cmd, args);
      assert.match(answer.error ?? "", error, `${cmd} ${JSON.stringify(args)} -> ${JSON.stringify(answer)}`);
    }
    // Nothing was written by the refused token calls.
    await assert.rejects(access(path.join(dir, "appdata", "velkari", "user_token")));

    const id = await app.invoke("get_device_id");
    assert.match(id.ok ?? "", /^[0-9a-f-]{36}$/, JSON.stringify(id));
  });

  it("grants only the permitted facilities and addresses", async () => {
    for (const name of ["dialog_save", "dialog_message", "run_program", "fs_read_file"]) {
      const answer = await app.facility(name, { path: "/etc/hostname" });
      assert.match(answer.error ?? "", /Not allowed/, name);
    }
    for (const url of ["javascript:alert(1)", "file:///etc/passwd", "smb://server/share", "https://"]) {
      const answer = await app.facility("open_url", { url });
      assert.match(answer.error ?? "", /Not allowed/, url);
    }
    assert.deepEqual(await app.facility("open_url", { url: "mailto:support@velkari.pro" }), { ok: null });
    for (let i = 0; i < 50 && (await launched()).length < 1; i++) await sleep(100);
    assert.deepEqual(await launched(), ["mailto:support@velkari.pro"]);
  });

  it("hands _blank links to the system and never lets the main frame or a frame leave the origin", async () => {
    const before = (await launched()).length;
    await app.execute(`
      const link = document.createElement("a");
      link.href = "https://example.com/docs?from=velkari";
      link.target = "_blank";
      link.innerHTML = "<span id='inside-link'>docs</span>";
      document.body.appendChild(link);
      document.getElementById("inside-link").click();
      window.open("https://example.com/popup");
      location.href = "https://example.com/away";
      const frame = document.createElement("iframe");
      frame.src = arguments[0];
      document.body.appendChild(frame);
    `, [`http://127.0.0.1:${foreign.address().port}/`]);
    for (let i = 0; i < 50 && (await launched()).length < before + 1; i++) await sleep(100);
    await sleep(1000);
    // The script's window.open without a user gesture opens nothing at all.
    assert.deepEqual((await launched()).slice(before), ["https://example.com/docs?from=velkari"]);
    assert.equal(await app.execute("return location.href"), "velkari://localhost/index.html");
    assert.equal(foreignHits, 0);
  });
});

describe("desktop window close", () => {
  it("ends the application when the page closes its window", async () => {
    const dir = await mkdtemp(path.join(tmpdir(), "velkari-close-"));
    const app = await startDesktop({ env: { APPDATA: dir } });
    try {
      await app.waitFor("return document.getElementById('root').childElementCount > 0");
      // The window may go before the reply reaches the page, so only the outcome is checked.
      await app.facility("window_close").catch(() => {});
      let gone = false;
      for (let i = 0; i < 50 && !gone; i++) {
        gone = await app.execute("return 1").then(() => false, () => true);
        if (!gone) await sleep(100);
      }
      assert.ok(gone, "the window still answers after window_close");
    } finally {
      await app.stop();
      await rm(dir, { recursive: true, force: true });
    }
  });
});

describe("desktop start-up failures", () => {
  // Each case must end at once with one message and a non-zero status, never hang or retry.
  // The product executable must not read the test origin at all, so with the same bad origin it
  // gets as far as the display.
  const test = process.env.VELKARI_DESKTOP_BINARY;
  const product = process.env.VELKARI_PRODUCT_BINARY;
  const badOrigin = { DISPLAY: ":9999", VELKARI_TEST_SERVICE_ORIGIN: "http://example.com" };
  const cases = [
    { name: "no display", binary: test, env: { DISPLAY: "", WAYLAND_DISPLAY: "" }, message: /Velkari could not run: cannot open the display/ },
    { name: "no display (product)", binary: product, env: { DISPLAY: "", WAYLAND_DISPLAY: "" }, message: /Velkari could not run: cannot open the display/ },
    { name: "a test origin that would send tokens in the clear", binary: test, env: badOrigin,
      message: /Velkari could not run: VELKARI_TEST_SERVICE_ORIGIN must be https/ },
    { name: "a test origin, which the product ignores", binary: product, env: badOrigin,
      message: /^Velkari could not run: cannot open the display/ },
  ];
  for (const { name, binary, env, message } of cases) {
    it(`fails clearly with ${name}`, async () => {
      assert.ok(binary, "CTest names both executables in VELKARI_DESKTOP_BINARY and VELKARI_PRODUCT_BINARY");
      const child = spawn(binary, [], { env: { ...process.env, ...env }, stdio: ["ignore", "ignore", "pipe"] });
      let stderr = "";
      child.stderr.on("data", (chunk) => { stderr += chunk; });
      const code = await new Promise((resolve) => child.on("exit", resolve));
      assert.notEqual(code, 0);
      assert.match(stderr, message);
    });
  }
});
