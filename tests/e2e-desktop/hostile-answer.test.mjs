// A hostile answer of about 80 KB streamed into the real desktop window (WebKitGTK): a table that
// would pad to millions of cells, lines that made the answer's text rules backtrack for
// seconds, thousands of one-character blocks and oversized diagrams. The page must keep
// answering scripts while the answer arrives, and draw each part within its bounds afterwards.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
// A picture of the window as the X server shows it goes to VELKARI_SCREENSHOTS when it is set.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, mkdtemp } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { startDesktop } from "./harness.mjs";
import { endJourney, startService, userToken, waitForDaemonStart } from "./journey-support.mjs";

// How long a script may wait for the page while the answer streams. The page answers within
// milliseconds when it is well; a renderer that backtracks or pads a table stalls it for
// seconds on every piece. The bound only has to tell those apart on a loaded machine.
const RESPONSIVE_MS = 2500;

test("a hostile answer streams without stalling the page and is drawn within its bounds", async (t) => {
  const root = await mkdtemp(join(tmpdir(), "velkari-hostile-"));
  const appdata = join(root, "appdata");
  const dataDir = join(appdata, "velkari");
  const dirs = Object.fromEntries(["config", "data", "cache"].map((name) => [name, join(root, name)]));
  const runtime = join(root, "runtime");
  await mkdir(appdata);
  for (const dir of Object.values(dirs)) await mkdir(dir);
  await mkdir(runtime, { mode: 0o700 });
  delete process.env.DBUS_SESSION_BUS_ADDRESS;
  const shots = process.env.VELKARI_SCREENSHOTS;

  const service = await startService(root);
  let app;
  try {
    app = await startDesktop({
      env: {
        APPDATA: appdata,
        XDG_CONFIG_HOME: dirs.config,
        XDG_DATA_HOME: dirs.data,
        XDG_CACHE_HOME: dirs.cache,
        XDG_RUNTIME_DIR: runtime,
        VELKARI_TEST_SERVICE_ORIGIN: service.origin,
      },
    });
    await app.waitFor(`return document.querySelector('[data-screen="login"]') !== null`, 30000);
    assert.ok("ok" in (await app.invoke("write_user_token", { token: await userToken(service.origin, "hostile@example.com") })));
    assert.ok("ok" in (await app.invoke("write_machine_token", { token: "machine-token-for-the-test" })));
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return document.querySelector('[data-screen="chat"] textarea') !== null`, 30000);
    await waitForDaemonStart(app, dataDir);

    // About 80 KB at 20 000 characters a second: some two hundred pieces over four seconds.
    await app.execute(`
      const area = document.querySelector("textarea");
      area.focus();
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, "hostile rate 20000");
      area.dispatchEvent(new Event("input", { bubbles: true }));
      area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      return true;`);
    await app.waitFor(`return document.querySelector('[data-role="assistant"][data-streaming="true"]') !== null`, 15000);

    // Throughout the stream, one script after another: each must come back within the bound.
    const waits = [];
    const end = Date.now() + 90000;
    for (;;) {
      const start = Date.now();
      // WebKitWebDriver now and then fails to read back a script's result while the page is
      // busy ("Could not parse script result"); the page did answer, so that counts as an answer
      // and the question is asked again.
      const streaming = await app
        .execute(`return document.querySelector('[data-role="assistant"][data-streaming="true"]') !== null`)
        .catch((error) => {
          if (!String(error.message).includes("Could not parse script result")) throw error;
          return true;
        });
      waits.push(Date.now() - start);
      if (!streaming) break;
      assert.ok(Date.now() < end, "the answer finished streaming");
    }
    const longest = Math.max(...waits);
    t.diagnostic(`${waits.length} scripts while the answer streamed; the longest wait was ${longest} ms`);
    assert.ok(waits.length >= 5, `the page was asked ${waits.length} times while the answer streamed`);
    assert.ok(longest < RESPONSIVE_MS, `the page answered a script within ${longest} ms at worst (${waits.length} scripts)`);

    // The architecture view is loaded on first use; it draws no more boxes than a diagram may.
    const boxes = await app.waitFor(
      `return document.querySelector("[data-arch-limit]") && document.querySelectorAll("[data-arch-node]").length`,
      15000,
    );
    assert.equal(boxes, 100);
    const drawn = await app.execute(`
      const answer = [...document.querySelectorAll('[data-part="message-column"] [data-role="assistant"]')].pop();
      const notes = [...answer.querySelectorAll(".md-overflow-note")].map((e) => e.textContent);
      return {
        heading: answer.querySelector("h3.md-heading.md-h2")?.textContent,
        cells: answer.querySelectorAll("td, th").length,
        items: answer.querySelectorAll("li").length,
        notes,
        overflowText: [...answer.querySelectorAll(".md-overflow-text")].reduce((n, e) => n + e.textContent.length, 0),
        mermaid: answer.querySelector("[data-mermaid-container]") !== null,
        elements: answer.querySelectorAll("*").length,
      };`);
    assert.equal(drawn.heading, "Hostile answer");
    // The table of 1 500 columns is text, the Mermaid source is text, and the answer stops
    // drawing blocks once it has drawn as much as one answer may.
    assert.equal(drawn.cells, 0);
    assert.ok(drawn.items <= 4000, `${drawn.items} list items are drawn`);
    assert.equal(drawn.mermaid, false);
    // The table, the Mermaid source and the rest of the answer each say why they are text.
    assert.equal(drawn.notes.length, 3, `notes: ${JSON.stringify(drawn.notes)}`);
    assert.ok(drawn.overflowText > 5000, `${drawn.overflowText} characters are shown as text`);
    assert.ok(drawn.elements < 20000, `the answer is ${drawn.elements} elements`);

    // Still responsive after the answer, and the window shows it.
    const start = Date.now();
    assert.equal(await app.execute("return 1 + 1"), 2);
    assert.ok(Date.now() - start < RESPONSIVE_MS);
    if (shots) {
      await app.execute(`document.querySelector(".md-overflow").scrollIntoView({ block: "start" }); return true;`);
      await promisify(execFile)("import", ["-display", app.display, "-window", "root", join(shots, "desktop-hostile-answer.png")]);
    }
  } finally {
    await endJourney({ app, dataDir, service, root });
  }
});
