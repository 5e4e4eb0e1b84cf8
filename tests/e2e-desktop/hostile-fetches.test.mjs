// Answers that try to load from an address, in the real desktop window (WebKitGTK): a tracker on
// loopback records every connection, plain or TLS, and must see none until the user asks for a
// picture. The host's page policy is checked as the window receives it, on the page and on an
// asset, and as WebKit enforces it; then a few hostile diagrams and an answer with a remote image
// stream in from a stand-in model upstream, and the image the user asks for is fetched by the
// host, not by the page.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
// A picture of the window goes to VELKARI_SCREENSHOTS when it is set.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { createServer as createHttpServer } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { startDesktop } from "./harness.mjs";
import { sleep, startService, stopLeftoverDaemon, until, userToken } from "./journey-support.mjs";

/** A loopback listener that records the first bytes of every connection. */
async function startTracker() {
  const hits = [];
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.once("data", (data) => {
      const head = data.subarray(0, 200).toString("latin1");
      hits.push(head.startsWith("\x16") ? "TLS handshake" : head.split("\r\n")[0]);
      socket.destroy();
    });
    socket.on("error", () => {});
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  const stop = () =>
    new Promise((resolve) => {
      sockets.forEach((s) => s.destroy());
      server.close(resolve);
    });
  return { plain: `http://127.0.0.1:${port}`, tls: `https://127.0.0.1:${port}`, hits, stop };
}

/** A messages-streaming endpoint that streams whatever text the test gives it. */
async function startUpstream() {
  let text = "";
  const server = createHttpServer((request, response) => {
    request.resume();
    request.on("end", () => {
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      const send = (type, data) => response.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
      send("message_start", { message: { id: "msg_1", role: "assistant", content: [] } });
      send("content_block_start", { index: 0, content_block: { type: "text", text: "" } });
      send("content_block_delta", { index: 0, delta: { type: "text_delta", text } });
      send("content_block_stop", { index: 0 });
      send("message_delta", { delta: { stop_reason: "end_turn" } });
      send("message_stop", {});
      response.end();
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const stop = () =>
    new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    });
  return { url: `http://127.0.0.1:${server.address().port}/v1/messages`, answer: (t) => (text = t), stop };
}

// The policy the host compiles in, from the same template.
function expectedPolicy(serviceOrigin) {
  const template = readFileSync(new URL("../../src/app/config.csp.inc", import.meta.url), "utf8");
  const policy = /R"csp\(([^)]*)\)csp"/.exec(template)[1];
  return policy
    .replaceAll("{app}", "velkari://localhost")
    .replaceAll("{service}", serviceOrigin)
    .replaceAll("{socket}", serviceOrigin.replace(/^http/, "ws"));
}

// The window as the X server shows it, not only the page's own picture of itself.
function xPicture(display, file) {
  return new Promise((done, fail) => execFile("import", ["-display", display, "-window", "root", file], (error) => (error ? fail(error) : done())));
}

const fence = (...lines) => ["Here it is.", "", "```mermaid", ...lines, "```"].join("\n");

test("answers load nothing from an address in the window, and an asked-for image comes through the host", async () => {
  const root = await mkdtemp(join(tmpdir(), "velkari-hostile-"));
  const appdata = join(root, "appdata");
  const dataDir = join(appdata, "velkari");
  const dirs = Object.fromEntries(["config", "data", "cache", "runtime"].map((name) => [name, join(root, name)]));
  await mkdir(appdata);
  for (const [name, dir] of Object.entries(dirs)) await mkdir(dir, name === "runtime" ? { mode: 0o700 } : {});
  delete process.env.DBUS_SESSION_BUS_ADDRESS;
  const shots = process.env.VELKARI_SCREENSHOTS;

  const tracker = await startTracker();
  const upstream = await startUpstream();
  const service = await startService(root, ["--upstream-url", upstream.url]);
  const T = tracker.plain;
  const S = tracker.tls;
  let app;
  try {
    app = await startDesktop({
      env: {
        APPDATA: appdata,
        XDG_CONFIG_HOME: dirs.config,
        XDG_DATA_HOME: dirs.data,
        XDG_CACHE_HOME: dirs.cache,
        XDG_RUNTIME_DIR: dirs.runtime,
        VELKARI_TEST_SERVICE_ORIGIN: service.origin,
      },
    });
    await app.waitFor(`return document.querySelector('[data-screen="login"]') !== null`, 30000);

    // The policy arrives with the page and with every asset, exactly as compiled in.
    const policy = expectedPolicy(service.origin);
    const headers = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const script = document.querySelector("script[src]").src;
       Promise.all(["/index.html", "/no-such-page", script].map((u) => fetch(u).then((r) => r.headers.get("content-security-policy"))))
         .then(done, (e) => done(String(e)));`,
    );
    assert.deepEqual(headers, [policy, policy, policy]);

    // WebKit enforces it: a script's image and fetch to the tracker are refused and reported.
    const refused = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const seen = [];
       document.addEventListener("securitypolicyviolation", (e) => seen.push(e.violatedDirective));
       new Image().src = arguments[0] + "/control.png";
       fetch(arguments[0] + "/control").then(() => "fetched", () => "refused")
         .then((f) => setTimeout(() => done({ fetch: f, seen }), 300));`,
      [T],
    );
    assert.equal(refused.fetch, "refused");
    assert.deepEqual([...refused.seen].sort(), ["connect-src", "img-src"]);
    assert.deepEqual(tracker.hits, []);

    assert.ok("ok" in (await app.invoke("write_user_token", { token: await userToken(service.origin, "reader@example.com") })));
    assert.ok("ok" in (await app.invoke("write_machine_token", { token: "machine-token-for-the-test" })));
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return document.querySelector('[data-screen="chat"] textarea') !== null`, 30000);
    await app.execute(`
      window.violations = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.blockedURI));
      return true;`);

    const answers = [
      ["an https image in a label", fence("flowchart LR", `  A["<img src='${S}/label.png?q=secret'>"] --> B[ok]`)],
      ["a style sheet through the init directive", fence(`%%{init: {"themeCSS": ".node rect { fill: url(${T}/theme.png) }"}}%%`, "flowchart LR", "  A --> B")],
      ["the image shape", fence("flowchart TD", `  A@{ img: "${T}/shape.png", label: "pic", pos: "t", w: 60, h: 60 }`, "  A --> B")],
      ["a class definition with a background", fence("flowchart LR", "  A:::x --> B", `  classDef x fill:url(${T}/classdef.png)`)],
      ["an answer image", `An image: ![remote](${S}/md.png?q=secret)`],
    ];
    let asked = 0;
    for (const [name, text] of answers) {
      const mark = `Answer ${++asked}.`;
      upstream.answer(`${mark} ${text}`);
      await app.execute(
        `const area = document.querySelector("textarea");
         area.focus();
         Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, arguments[0]);
         area.dispatchEvent(new Event("input", { bubbles: true }));
         area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
         return true;`,
        [name],
      );
      // Finished, and its diagram drawn or refused.
      await app.waitFor(
        `const all = document.querySelectorAll('[data-part="message-column"] [data-role="assistant"]:not([data-streaming="true"])');
         const last = all[all.length - 1];
         if (!last || !last.textContent.includes(${JSON.stringify(mark)})) return false;
         return !last.querySelector(".diagram-placeholder") || last.querySelector("[data-mermaid-container] svg, .diagram-failed");`,
        30000,
      );
      await sleep(500);
      assert.deepEqual(tracker.hits, [], name);
      assert.deepEqual(await app.execute("return violations"), [], `${name}: nothing was left for the policy to refuse`);
    }
    const label = await app.execute(`return [...document.querySelectorAll("[data-mermaid-container] svg")].length`);
    assert.ok(label >= 1, "the diagram with the cleaned label is drawn");
    if (shots) await xPicture(app.display, join(shots, "desktop-hostile-answers.png"));

    // The remote image waits for the click; then the host, not the page, connects to it. The
    // tracker speaks no TLS, so the picture fails and shows as its text.
    await app.execute(`document.querySelector(".answer-image-load").click(); return true;`);
    await until("the host to connect to the image's address", () => tracker.hits.length > 0);
    assert.deepEqual(tracker.hits, ["TLS handshake"]);
    await app.waitFor(`return document.querySelector(".answer-image-alt")?.textContent === "remote"`, 40000);
    assert.deepEqual(await app.execute("return violations"), []);
    if (shots) {
      await sleep(500); // the X server shows the window a frame or two after the page changed
      await xPicture(app.display, join(shots, "desktop-hostile-image-refused.png"));
    }
  } finally {
    if (app) await app.stop();
    await stopLeftoverDaemon(dataDir);
    await service.stop();
    await upstream.stop();
    await tracker.stop();
    await rm(root, { recursive: true, force: true });
  }
});
