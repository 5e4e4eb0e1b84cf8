// The bridge answers the application's own main frame only. A sub-frame (about:blank, srcdoc,
// data:, or a page of another origin) may hold content the app did not write, so it must get
// no answer from the bridge and no facility, whatever it calls.

import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { createServer } from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { freePort, startDesktop } from "./harness.mjs";

// Runs in the app's page: makes a sub-frame of the given kind, lets a script in it call the
// bridge once with a command and once with a facility, and reports what came back. A call
// that is never answered counts as no answer after a short wait.
const probeFrame = `
const [kind, foreignUrl] = arguments;
const done = arguments[arguments.length - 1];
const calls = [{ cmd: "get_device_id", args: {} }, { facility: "window_request_attention", args: { on: false } }];
// The probe takes the window whose bridge it calls. The page's policy lets no inline script or
// eval run, so in the main frame and in an about:blank frame (the page's own origin) it runs
// from this script with that window's handler; in the other frames it is the frame's own script,
// which runs only if the host lets the frame load at all.
const probeFn = async (calls, win) => {
  const handler = win.webkit && win.webkit.messageHandlers && win.webkit.messageHandlers.velkari;
  const results = [];
  for (const call of calls) {
    if (!handler) { results.push("no handler"); continue; }
    results.push(await Promise.race([
      handler.postMessage(call).then((text) => "answered: " + text, (error) => "rejected: " + (error && error.message)),
      new Promise((resolve) => setTimeout(() => resolve("no answer"), 1500)),
    ]));
  }
  (win.parent !== win ? win.parent : win).postMessage({ velkariFrameProbe: results }, "*");
};
const probe = "(" + probeFn.toString() + ")(" + JSON.stringify(calls) + ", window)";
const frame = document.createElement("iframe");
let settled = false;
const finish = (value) => { if (!settled) { settled = true; window.removeEventListener("message", listen); frame.remove(); done(value); } };
const listen = (event) => { if (event.data && event.data.velkariFrameProbe) finish(event.data.velkariFrameProbe); };
window.addEventListener("message", listen);
setTimeout(() => finish("frame never reported"), 6000);
const page = "<!doctype html><script>" + probe + "</" + "script>";
if (kind === "main frame") {
  // The same probe in the page itself, which the bridge must answer: shows that the probe
  // tells an answer from its absence.
  probeFn(calls, window);
} else if (kind === "about:blank") {
  document.body.append(frame);
  probeFn(calls, frame.contentWindow);
} else if (kind === "srcdoc") {
  frame.srcdoc = page;
  document.body.append(frame);
} else if (kind === "data:") {
  frame.src = "data:text/html;charset=utf-8," + encodeURIComponent(page);
  document.body.append(frame);
} else {
  frame.src = foreignUrl;
  document.body.append(frame);
}`;

describe("the bridge and the facilities in sub-frames", () => {
  let app;
  let server;
  let foreignUrl;
  let dataDir;

  before(async () => {
    // A page of another origin that would call the bridge if it ever loaded in a frame.
    const port = await freePort();
    server = createServer((request, response) => {
      response.writeHead(200, { "content-type": "text/html" });
      response.end(`<!doctype html><script>
        const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velkari;
        Promise.resolve(h ? h.postMessage({ cmd: "get_device_id", args: {} }).then((t) => "answered: " + t, (e) => "rejected: " + e.message) : "no handler")
          .then((r) => window.parent.postMessage({ velkariFrameProbe: [r] }, "*"));
      </script>`);
    });
    await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
    foreignUrl = `http://127.0.0.1:${port}/frame.html`;
    // A data folder of its own, and the harness's private session bus: the test must never
    // write outside its temporary folder, and a bus that does not exist makes WebKit's sandbox
    // launcher leave files at the root of the machine.
    dataDir = await mkdtemp(path.join(os.tmpdir(), "velkari-frames-"));
    app = await startDesktop({ env: { APPDATA: dataDir } });
    await app.waitFor("return document.getElementById('root').childElementCount > 0");
  });

  after(async () => {
    await app?.stop();
    await new Promise((resolve) => server?.close(resolve) ?? resolve());
    if (dataDir) await rm(dataDir, { recursive: true, force: true });
  });

  it("answers the same probe run by the main frame", async () => {
    const results = await app.executeAsync(probeFrame, ["main frame", foreignUrl]);
    assert.ok(Array.isArray(results), String(results));
    assert.match(results[0], /^answered: "/, results.join(" | "));
    assert.match(results[1], /^answered/, results.join(" | "));
  });

  // An about:blank frame is the page's own origin and always runs, so its probe must report;
  // the others hold content that is not the app's, and the host may refuse to load them at all.
  for (const [kind, mustRun] of [
    ["about:blank", true],
    ["srcdoc", false],
    ["data:", false],
    ["another origin", false],
  ]) {
    it(`gives a ${kind} sub-frame no answer and no facility`, async () => {
      const results = await app.executeAsync(probeFrame, [kind, foreignUrl]);
      if (results === "frame never reported" && !mustRun) return; // Nothing in the frame ran, so nothing reached the bridge.
      assert.ok(Array.isArray(results), `${kind}: ${results}`);
      for (const result of results) assert.doesNotMatch(String(result), /^answered/, `${kind}: ${results.join(" | ")}`);
    });
  }
});
