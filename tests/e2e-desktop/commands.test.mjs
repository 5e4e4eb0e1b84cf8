// Every host command through the real window's bridge, with the data directory in a scratch
// folder: each answers with the shape the page expects, and a failure arrives as plain text.

import assert from "node:assert/strict";
import { access, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { startDesktop } from "./harness.mjs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const exists = (file) => access(file).then(() => true, () => false);

describe("host commands through the window", () => {
  let app;
  let dir;
  let data;
  const build = path.dirname(process.env.VELKARI_DESKTOP_BINARY ?? "");
  const fixtureDaemon = path.join(build, "tests", "commands", "fixture-graceful", "velkari");

  before(async () => {
    dir = await mkdtemp(path.join(tmpdir(), "velkari-commands-"));
    data = path.join(dir, "appdata", "velkari");
    app = await startDesktop({
      env: {
        APPDATA: path.join(dir, "appdata"),
        // The token key's file goes to the scratch folder, and no session bus can lead the
        // host to the user's own keyring.
        XDG_CONFIG_HOME: path.join(dir, "config"),
        DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(dir, "no-bus")}`,
      },
    });
    await app.waitFor("return document.getElementById('root').childElementCount > 0");
  });

  after(async () => {
    // A daemon left by a failed test is stopped through the host before the window goes.
    await app?.invoke("stop_watchdog").catch(() => {});
    await app?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("keeps the device identifier and the two tokens in the data directory", async () => {
    const id = await app.invoke("get_device_id");
    assert.match(id.ok, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(await app.invoke("get_device_id"), id);
    assert.equal(await readFile(path.join(data, "device_id"), "utf8"), id.ok);

    assert.deepEqual(await app.invoke("has_user_token"), { ok: false });
    assert.deepEqual(await app.invoke("write_user_token", { token: "  user-token-4711  " }), { ok: null });
    assert.deepEqual(await app.invoke("has_user_token"), { ok: true });
    assert.deepEqual(await app.invoke("read_user_token"), { ok: "user-token-4711" });
    assert.ok(!(await readFile(path.join(data, "user_token"))).includes("user-token-4711"), "the token is stored in the clear");
    assert.deepEqual(await app.invoke("clear_user_token"), { ok: null });
    assert.deepEqual(await app.invoke("has_user_token"), { ok: false });
    assert.deepEqual(await app.invoke("read_user_token"), { error: "No such file or directory" });

    assert.deepEqual(await app.invoke("has_machine_token"), { ok: false });
    assert.deepEqual(await app.invoke("write_machine_token", { token: "machine-1" }), { ok: null });
    assert.deepEqual(await app.invoke("has_machine_token"), { ok: true });
    assert.equal(await readFile(path.join(data, "machine_token"), "utf8"), "machine-1");
  });

  it("finds, starts, tests and stops the daemon", async () => {
    const found = await app.invoke("find_demon_binary");
    assert.deepEqual(found, { ok: path.join(build, "demon", "dist", "velkari") });

    assert.deepEqual(await app.invoke("check_watchdog_running"), { ok: { running: false, pid: null } });
    assert.deepEqual(await app.invoke("start_watchdog", { binaryPath: fixtureDaemon }), { ok: null });
    const pidFile = path.join(data, "watchdog.pid");
    for (let i = 0; i < 100 && !(await exists(pidFile)); i++) await sleep(50);
    const pid = Number((await readFile(pidFile, "utf8")).trim());

    assert.deepEqual(await app.invoke("check_watchdog_running"), { ok: { running: true, pid } });
    assert.deepEqual(await app.invoke("stop_watchdog"), { ok: null });
    assert.equal(await exists(pidFile), false);
    assert.deepEqual(await app.invoke("check_watchdog_running"), { ok: { running: false, pid: null } });

    assert.deepEqual(await app.invoke("start_watchdog", { binaryPath: path.join(dir, "missing") }),
      { error: "Failed to start watchdog: No such file or directory" });
    await writeFile(pidFile, "-1");
    assert.deepEqual(await app.invoke("check_watchdog_running"), { error: "invalid digit found in string" });
    assert.deepEqual(await app.invoke("stop_watchdog"), { error: "invalid digit found in string" });
    await rm(pidFile);
  });

  it("reads files as Base64 and as text", async () => {
    const files = path.join(dir, "files");
    await mkdir(files, { recursive: true });
    await writeFile(path.join(files, "image.bin"), Buffer.from([0x00, 0xff, 0xfe, 0x80, 0x7f]));
    const notes = "\uFEFFline one\r\nline two \u20AC\r\n";
    await writeFile(path.join(files, "notes.txt"), notes);

    const binary = await app.invoke("read_file_as_base64", { path: path.join(files, "image.bin") });
    assert.deepEqual(binary.ok, { base64: "AP/+gH8=", text: null, size: 5 });

    const text = await app.invoke("read_file_as_text", { path: path.join(files, "notes.txt") });
    // The byte-order mark and the line ends stay, and the size counts UTF-8 bytes (27).
    assert.deepEqual(text.ok, { base64: null, text: notes, size: Buffer.byteLength(notes) });

    const image = path.join(files, "image.bin");
    assert.deepEqual(await app.invoke("read_file_as_text", { path: image }),
      { error: `Failed to read ${image}: Invalid or incomplete multibyte or wide character` });
    const missing = path.join(files, "missing.png");
    assert.deepEqual(await app.invoke("read_file_as_base64", { path: missing }),
      { error: `Failed to read ${missing}: No such file or directory` });
  });

  it("hands object results to the page with their fields in the host's order", async () => {
    const file = path.join(dir, "order.txt");
    await writeFile(file, "ordered");
    // The order is read in the page, where the UI sees the result, not after WebDriver's trip.
    const keysInPage = (cmd, args) => app.executeAsync(`const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.velkari.postMessage({ cmd: arguments[0], args: arguments[1] })
        .then((text) => done(Object.keys(JSON.parse(text))), (error) => done({ error: String(error && error.message) }));`,
    [cmd, args]);
    const cases = [
      ["read_file_as_base64", { path: file }, ["base64", "text", "size"]],
      ["read_file_as_text", { path: file }, ["base64", "text", "size"]],
      ["check_watchdog_running", {}, ["running", "pid"]],
    ];
    for (const [cmd, args, keys] of cases) assert.deepEqual(await keysInPage(cmd, args), keys, cmd);
  });

  it("rejects with the bare text, not an object or an error name", async () => {
    const missing = path.join(dir, "nothing-here");
    const rejection = await app.executeAsync(`const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.velkari.postMessage({ cmd: "read_file_as_text", args: { path: arguments[0] } })
        .then((value) => done({ resolved: value }), (error) => done({ type: typeof error.message, message: error.message, isError: error instanceof Error }));`,
    [missing]);
    assert.deepEqual(rejection, { type: "string", message: `Failed to read ${missing}: No such file or directory`, isError: true });
  });
});
