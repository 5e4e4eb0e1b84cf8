// A half-typed message survives the window: typed into the composer, it is in the composer again
// when a new window opens on the same home, and once sent it is gone from the page's storage so
// that it cannot come back.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
// A picture of the window as the X server shows it goes to VELKARI_SCREENSHOTS when it is set.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { rm } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { startDesktop } from "./harness.mjs";
import { privateHome, sleep, startService, stopLeftoverDaemon, userToken } from "./journey-support.mjs";

const run = promisify(execFile);
const DRAFT = "Half a question about the moons of Jupiter, not sent yet";

const TYPE = `
  const area = document.querySelector("textarea");
  area.focus();
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, arguments[0]);
  area.dispatchEvent(new Event("input", { bubbles: true }));
  return true;`;

async function openChat(home, origin) {
  const app = await startDesktop({ env: { ...home, VELKARI_TEST_SERVICE_ORIGIN: origin } });
  await app.waitFor(
    `return document.querySelector('[data-screen="login"], [data-screen="chat"] textarea') !== null`,
    30000,
  );
  return app;
}

test("a draft typed in one window is back in the composer of the next, and goes once sent", async () => {
  const { root, dataDir, env: home } = await privateHome("draft");
  const shots = process.env.VELKARI_SCREENSHOTS;
  const service = await startService(root);
  let app;
  try {
    app = await openChat(home, service.origin);
    assert.ok("ok" in (await app.invoke("write_user_token", { token: await userToken(service.origin, "draft@example.com") })));
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return document.querySelector('[data-screen="chat"] textarea') !== null`, 30000);
    await app.execute(TYPE, [DRAFT]);
    // The draft is written a moment after the last key; the web view then writes its storage
    // to disk on its own schedule.
    await app.waitFor(`return (localStorage.getItem("velkari.drafts") ?? "").includes(${JSON.stringify(DRAFT)})`, 10000);
    await sleep(2000);
    await app.stop();

    app = await openChat(home, service.origin);
    await app.waitFor(`return document.querySelector('[data-screen="chat"] textarea') !== null`, 30000);
    const restored = await app.waitFor(
      `const value = document.querySelector("textarea").value; return value !== "" && value`,
      10000,
    );
    assert.equal(restored, DRAFT);
    // The X server shows the page a moment after the page has it.
    await sleep(1000);
    if (shots) await run("import", ["-display", app.display, "-window", "root", join(shots, "desktop-draft-restored.png")]);

    await app.execute(
      `document.querySelector("textarea").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
       return true;`,
    );
    await app.waitFor(`return document.querySelectorAll('[data-role="user"]').length === 1`, 30000);
    assert.equal(await app.execute(`return document.querySelector("textarea").value`), "");
    assert.equal(await app.execute(`return localStorage.getItem("velkari.drafts")`), null);
  } finally {
    await app?.stop();
    await service.stop();
    await stopLeftoverDaemon(dataDir);
    await rm(root, { recursive: true, force: true });
  }
});
