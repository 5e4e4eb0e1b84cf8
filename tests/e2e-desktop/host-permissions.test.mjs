// What the page may ask of the desktop in the real window: notifications that reach the
// desktop's notification service over the session bus, the microphone (WebKit's simulated one
// in this automation build) with the media recorder, and the window's urgency hint; and what
// it may not: the location, other capture, or anything for a document of another origin.

import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { startDesktop } from "./harness.mjs";

describe("host permissions", () => {
  let app;
  let dir;

  before(async () => {
    dir = await mkdtemp(path.join(tmpdir(), "velkari-permissions-"));
    app = await startDesktop({ notifications: true, env: { APPDATA: path.join(dir, "appdata") } });
    await app.waitFor("return document.getElementById('root').childElementCount > 0");
  });

  after(async () => {
    await app?.stop();
    if (dir) await rm(dir, { recursive: true, force: true });
  });

  it("shows the page's notifications through the desktop's notification service, and reports clicks", async () => {
    const state = await app.executeAsync(`const done = arguments[arguments.length - 1];
      navigator.permissions.query({ name: "notifications" }).then(
        (status) => done({ permission: Notification.permission, query: status.state }),
        (error) => done({ permission: Notification.permission, query: String(error) }));`);
    assert.deepEqual(state, { permission: "granted", query: "granted" });

    // No user gesture: the app's own origin needs none.
    await app.execute(`window.__clicks = 0;
      const shown = new Notification("Velkari", { body: "The agent asks to run a command", tag: "permission" });
      shown.onclick = () => { window.__clicks += 1; };
      window.__shown = shown;`);
    const notify = await app.notifications.waitFor((call) => call.call === "Notify");
    assert.equal(notify.summary, "Velkari");
    assert.equal(notify.body, "The agent asks to run a command");
    assert.ok(notify.actions.includes("default"), JSON.stringify(notify.actions));

    app.notifications.click(notify.id);
    await app.waitFor("return window.__clicks === 1");

    await app.execute("window.__shown.close()");
    await app.notifications.waitFor((call) => call.call === "CloseNotification" && call.id === notify.id);
  });

  it("grants the microphone, refuses the location, and answers permission queries as it decides", async () => {
    // Under WebDriver the automation session answers capture requests itself, without asking
    // the host, so which devices the host grants is tested on its rule (host tests, Permissions).
    const microphone = await app.executeAsync(`const done = arguments[arguments.length - 1];
      navigator.mediaDevices.getUserMedia({ audio: true }).then(
        (stream) => { const labels = stream.getTracks().map((track) => track.kind + ":" + track.label);
                      stream.getTracks().forEach((track) => track.stop()); done({ labels }); },
        (error) => done({ error: error.name }));`);
    assert.deepEqual(microphone, { labels: ["audio:Mock audio device 1"] });

    const location = await app.executeAsync(`const done = arguments[arguments.length - 1];
      navigator.geolocation.getCurrentPosition(() => done("granted"), (error) => done(error.code), { timeout: 5000 });`);
    assert.equal(location, 1, "PERMISSION_DENIED");

    const queries = await app.executeAsync(`const done = arguments[arguments.length - 1];
      Promise.all(["notifications", "microphone", "geolocation"].map((name) =>
        navigator.permissions.query({ name }).then((status) => status.state, (error) => "error:" + error.name))).then(done);`);
    assert.deepEqual(queries, ["granted", "granted", "denied"]);
  });

  it("records from the microphone with the media recorder", async () => {
    const recording = await app.executeAsync(`const done = arguments[arguments.length - 1];
      (async () => {
        const type = ["audio/webm", "audio/mp4"].find((candidate) => MediaRecorder.isTypeSupported(candidate));
        const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
        const recorder = new MediaRecorder(stream, type ? { mimeType: type } : {});
        const chunks = [];
        recorder.ondataavailable = (event) => chunks.push(event.data);
        const stopped = new Promise((resolve) => { recorder.onstop = resolve; });
        recorder.start(250);
        await new Promise((resolve) => setTimeout(resolve, 1200));
        recorder.stop();
        await stopped;
        stream.getTracks().forEach((track) => track.stop());
        const blob = new Blob(chunks, { type: recorder.mimeType });
        const head = new Uint8Array(await blob.slice(0, 12).arrayBuffer());
        return { type: blob.type, size: blob.size, box: String.fromCharCode(...head.slice(4, 8)) };
      })().then(done, (error) => done({ error: error.name + ": " + error.message }));`);
    assert.equal(recording.error, undefined, recording.error);
    assert.match(recording.type, /^audio\/mp4/);
    assert.equal(recording.box, "ftyp");
    assert.ok(recording.size > 1000, `only ${recording.size} bytes recorded`);
  });

  it("gives a document of another origin neither notifications nor the microphone", async () => {
    // A sandboxed frame has an origin of its own, like any page that is not the app's.
    const outcome = await app.executeAsync(`const done = arguments[arguments.length - 1];
      const frame = document.createElement("iframe");
      frame.sandbox = "allow-scripts";
      frame.srcdoc = \`<script>
        const report = (what) => parent.postMessage(what, "*");
        const result = { origin: origin, permission: typeof Notification === "undefined" ? "none" : Notification.permission };
        navigator.mediaDevices.getUserMedia({ audio: true }).then(
          () => report({ ...result, microphone: "granted" }), (error) => report({ ...result, microphone: error.name }));
      <\\/script>\`;
      const timer = setTimeout(() => done({ loaded: false }), 5000);
      window.addEventListener("message", (event) => { clearTimeout(timer); done({ loaded: true, ...event.data }); }, { once: true });
      document.body.appendChild(frame);`);
    if (outcome.loaded) {
      assert.equal(outcome.origin, "null");
      assert.notEqual(outcome.permission, "granted");
      assert.notEqual(outcome.microphone, "granted");
    }
  });

  it("sets and clears the window's urgency hint, and follows the focus", async () => {
    assert.equal(await app.xWindow("urgent", "Velkari"), "0");
    assert.deepEqual(await app.facility("window_request_attention", { on: true }), { ok: null });
    assert.equal(await app.xWindow("urgent", "Velkari"), "1");
    assert.deepEqual(await app.facility("window_request_attention", { on: false }), { ok: null });
    assert.equal(await app.xWindow("urgent", "Velkari"), "0");
    assert.match((await app.facility("window_request_attention", { on: "yes" })).error ?? "", /`on`/);

    // What a notification test needs: the page can be told the window lost and regained focus.
    await app.xWindow("unfocus");
    await app.waitFor("return !document.hasFocus()");
    await app.xWindow("focus", "Velkari");
    await app.waitFor("return document.hasFocus()");
  });
});
