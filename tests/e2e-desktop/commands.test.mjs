// Every host command through the real window's bridge, with the data directory in a scratch
// folder: each answers with the shape the page expects, and a failure arrives as plain text. The
// page may start only the daemon the host found, and read only files the user handed over.

import assert from "node:assert/strict";
import { access, mkdir, mkdtemp, readFile, rm, truncate, writeFile } from "node:fs/promises";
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

  it("finds, starts, tests and stops the daemon, and starts no other program", async () => {
    const found = await app.invoke("find_demon_binary");
    assert.deepEqual(found, { ok: path.join(build, "demon", "dist", "velkari") });

    // A program of the page's choosing, even a copy of a daemon, is never started.
    const script = path.join(dir, "payload.sh");
    await writeFile(script, `#!/bin/sh\ntouch ${path.join(dir, "ran")}\n`, { mode: 0o755 });
    for (const binaryPath of [fixtureDaemon, script, path.join(dir, "missing")]) {
      assert.deepEqual(await app.invoke("start_watchdog", { binaryPath }),
        { error: `Failed to start watchdog: ${binaryPath} is not the daemon this application found` });
    }
    await sleep(200);
    assert.equal(await exists(path.join(dir, "ran")), false, "the page's program ran");

    assert.deepEqual(await app.invoke("check_watchdog_running"), { ok: { running: false, pid: null } });
    assert.deepEqual(await app.invoke("start_watchdog", { binaryPath: found.ok }), { ok: null });
    const pidFile = path.join(data, "watchdog.pid");
    for (let i = 0; i < 100 && !(await exists(pidFile)); i++) await sleep(50);
    const pid = Number((await readFile(pidFile, "utf8")).trim());

    assert.deepEqual(await app.invoke("check_watchdog_running"), { ok: { running: true, pid } });
    assert.deepEqual(await app.invoke("stop_watchdog"), { ok: null });
    assert.equal(await exists(pidFile), false);
    assert.deepEqual(await app.invoke("check_watchdog_running"), { ok: { running: false, pid: null } });

    await writeFile(pidFile, "-1");
    assert.deepEqual(await app.invoke("check_watchdog_running"), { error: "invalid digit found in string" });
    assert.deepEqual(await app.invoke("stop_watchdog"), { error: "invalid digit found in string" });
    await rm(pidFile);
  });

  it("reads files dropped on the window as Base64 and as text, and no file it was not given", async () => {
    const files = path.join(dir, "files");
    await mkdir(files, { recursive: true });
    const image = path.join(files, "image.bin");
    const notesFile = path.join(files, "notes.txt");
    const secret = path.join(files, "id_ed25519");
    await writeFile(image, Buffer.from([0x00, 0xff, 0xfe, 0x80, 0x7f]));
    const notes = "\uFEFFline one\r\nline two \u20AC\r\n";
    await writeFile(notesFile, notes);
    await writeFile(secret, "PRIVATE KEY");

    // Before anything is handed over, nothing is read, and the answer does not tell whether the
    // file exists.
    const refused = (file) => ({ error: `Failed to read ${file}: only files chosen in the open dialog or dropped on the window can be read` });
    for (const file of [image, secret, path.join(files, "missing.png")]) {
      assert.deepEqual(await app.invoke("read_file_as_base64", { path: file }), refused(file));
    }

    // A real drop through the window system, as a file manager makes it.
    await app.xWindow("drop", "Velkari", "600", "400", image, notesFile);
    const binary = await app.invoke("read_file_as_base64", { path: image });
    assert.deepEqual(binary.ok, { base64: "AP/+gH8=", text: null, size: 5 });

    const text = await app.invoke("read_file_as_text", { path: notesFile });
    // The byte-order mark and the line ends stay, and the size counts UTF-8 bytes (27).
    assert.deepEqual(text.ok, { base64: null, text: notes, size: Buffer.byteLength(notes) });

    assert.deepEqual(await app.invoke("read_file_as_text", { path: image }),
      { error: `Failed to read ${image}: Invalid or incomplete multibyte or wide character` });
    // The file beside the dropped ones, and the page's own copy of a drop event, stay refused.
    await app.execute(`window.dispatchEvent(new CustomEvent("velkari:drag-drop", { detail: { type: "drop", paths: [arguments[0]] } }));
      return true;`, [secret]);
    assert.deepEqual(await app.invoke("read_file_as_text", { path: secret }), refused(secret));
    // Another spelling of a dropped file is a path the host never handed over (path.join would
    // take the "." out again).
    const dotted = `${files}/./notes.txt`;
    assert.deepEqual(await app.invoke("read_file_as_text", { path: dotted }), refused(dotted));
  });

  it("hands a large answer over by an address the page can fetch once", async () => {
    const big = path.join(dir, "photo.bin");
    const bytes = Buffer.alloc(3 * 1024 * 1024, 0x5a);
    await writeFile(big, bytes);
    await app.xWindow("drop", "Velkari", "600", "400", big);
    const answer = await app.executeAsync(`const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.velkari.postMessage({ cmd: "read_file_as_base64", args: { path: arguments[0] } })
        .then(async (reply) => {
          const address = reply.slice("stream:".length);
          const first = await fetch(address).then((r) => r.text());
          const again = await fetch(address).then((r) => "status " + r.status, (e) => "refused");
          done({ marker: reply.slice(0, 24), first: JSON.parse(first), again });
        }, (error) => done({ error: String(error && error.message) }));`, [big]);
    assert.equal(answer.marker, "stream:/.velkari/answer/");
    assert.deepEqual(answer.first, { base64: bytes.toString("base64"), text: null, size: bytes.length });
    assert.equal(answer.again, "refused", "the same answer could be fetched twice");
    // Through host.ts, as the attachment code reads it, the page sees only the result.
    const viaHost = await app.invoke("read_file_as_base64", { path: big });
    assert.equal(viaHost.ok?.size, bytes.length);
  });

  it("refuses a dropped file over the attachment limit before reading it", async () => {
    const big = path.join(dir, "big.bin");
    // A sparse file of NUL bytes: as text, its JSON answer would be six times its size.
    await writeFile(big, "");
    await truncate(big, 100 * 1024 * 1024);
    await app.xWindow("drop", "Velkari", "600", "400", big);
    for (const cmd of ["read_file_as_base64", "read_file_as_text"]) {
      assert.deepEqual(await app.invoke(cmd, { path: big }),
        { error: `Failed to read ${big}: the file is 100.0 MB, larger than the 20 MB limit for attachments` }, cmd);
    }
  });

  it("hands object results to the page with their fields in the host's order", async () => {
    const file = path.join(dir, "order.txt");
    await writeFile(file, "ordered");
    await app.xWindow("drop", "Velkari", "600", "400", file);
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
    assert.deepEqual(rejection, {
      type: "string",
      message: `Failed to read ${missing}: only files chosen in the open dialog or dropped on the window can be read`,
      isError: true,
    });
  });
});
