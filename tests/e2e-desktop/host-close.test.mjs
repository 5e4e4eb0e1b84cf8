// Closing the window, by the window manager or by the page's own close button, lets the page
// finish a step first (the UI stops the daemon there when the user chose not to keep it): the
// host hides the window at once, dispatches "velkari:before-close", waits for the promises
// passed to waitUntil, and never waits for long.

import assert from "node:assert/strict";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

import { startDesktop } from "./harness.mjs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function ended(pid, timeoutMs) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const stat = await readFile(`/proc/${pid}/stat`, "utf8").catch(() => "");
    if (!stat || stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z")) return true;
    if (Date.now() > end) return false;
    await sleep(50);
  }
}

describe("closing the window", () => {
  // The page reports what its listener did to this server; the listener itself reaches the
  // host through the bridge while the window is already hidden.
  let server;
  let reports = [];
  before(async () => {
    // The page may connect only to the app and its service, so this server stands as the
    // service; requests of the page's own start-up carry no step and are not reports.
    server = http.createServer((request, response) => {
      const step = new URL(request.url, "http://127.0.0.1").searchParams.get("step");
      if (step !== null) reports.push(step);
      response.setHeader("access-control-allow-origin", "*");
      response.end();
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  });
  after(async () => { await new Promise((resolve) => server.close(resolve)); });

  const listeners = {
    finishes: `window.addEventListener("velkari:before-close", (event) => event.detail.waitUntil((async () => {
        await new Promise((resolve) => setTimeout(resolve, 400));
        const id = JSON.parse(await window.webkit.messageHandlers.velkari.postMessage({ cmd: "get_device_id", args: {} }));
        await fetch(arguments[0] + "?step=" + (/^[0-9a-f-]{36}$/.test(id) ? "bridge-answered" : "bad-id"));
      })()));`,
    "never settles": `window.addEventListener("velkari:before-close", (event) => {
        event.detail.waitUntil(new Promise(() => {}));
        fetch(arguments[0] + "?step=told");
      });`,
    throws: `window.addEventListener("velkari:before-close", () => { throw new Error("listener failed"); });
      window.addEventListener("velkari:before-close", (event) => event.detail.waitUntil(fetch(arguments[0] + "?step=second-listener")));`,
    none: "",
  };
  const cases = [
    { how: "the window manager", listener: "finishes", steps: ["bridge-answered"] },
    { how: "the page's close button", listener: "finishes", steps: ["bridge-answered"] },
    { how: "the window manager", listener: "never settles", steps: ["told"] },
    { how: "the window manager", listener: "throws", steps: ["second-listener"] },
    { how: "the page's close button", listener: "none", steps: [] },
  ];

  for (const { how, listener, steps } of cases) {
    it(`through ${how}, with a listener that ${listener === "none" ? "is not there" : listener}`, async () => {
      reports = [];
      const dir = await mkdtemp(path.join(tmpdir(), "velkari-close-"));
      const app = await startDesktop({ env: { APPDATA: dir, VELKARI_TEST_SERVICE_ORIGIN: `http://127.0.0.1:${server.address().port}` } });
      try {
        await app.waitFor("return document.getElementById('root').childElementCount > 0");
        const pid = await app.hostPid();
        if (listeners[listener]) await app.execute(listeners[listener], [`http://127.0.0.1:${server.address().port}/`]);

        if (how === "the window manager") await app.xWindow("close", "Velkari");
        else await app.facility("window_close").catch(() => {});

        // The window goes at once, whatever the page still does.
        let shown = true;
        for (let i = 0; i < 20 && shown; i++) {
          shown = await app.xWindow("urgent", "Velkari").then(() => true, () => false);
          if (shown) await sleep(50);
        }
        assert.equal(shown, false, "the window is still shown after the close");

        assert.ok(await ended(pid, 15000), "the host is still running 15 s after the close");
        assert.deepEqual(reports, steps);
      } finally {
        await app.stop();
        await rm(dir, { recursive: true, force: true });
      }
    });
  }

  it("lets waitUntil be called only while the event is dispatched", async () => {
    const dir = await mkdtemp(path.join(tmpdir(), "velkari-close-"));
    const app = await startDesktop({ env: { APPDATA: dir, VELKARI_TEST_SERVICE_ORIGIN: `http://127.0.0.1:${server.address().port}` } });
    try {
      await app.waitFor("return document.getElementById('root').childElementCount > 0");
      const pid = await app.hostPid();
      await app.execute(`window.addEventListener("velkari:before-close", (event) => {
          setTimeout(() => {
            let outcome = "accepted";
            try { event.detail.waitUntil(new Promise(() => {})); } catch { outcome = "refused"; }
            fetch(arguments[0] + "?step=late-" + outcome);
          }, 0);
        });`, [`http://127.0.0.1:${server.address().port}/`]);
      reports = [];
      await app.xWindow("close", "Velkari");
      assert.ok(await ended(pid, 15000));
      // The late call was refused, and the host did not wait for its promise: the report came
      // in or the process was gone first, but never a late acceptance.
      assert.ok(reports.every((step) => step === "late-refused"), JSON.stringify(reports));
    } finally {
      await app.stop();
      await rm(dir, { recursive: true, force: true });
    }
  });
});
