// "Keep daemon running" in the real window: with it off, closing the window through the title
// bar stops the daemon first; with it on, the daemon outlives the window.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { alive, clickButton, daemonPid, until, withSignedInWindow } from "./sessions-desktop-support.mjs";

for (const keep of [false, true]) {
  test(`closing the window with keep-daemon ${keep ? "on leaves" : "off stops"} the daemon`, async (t) => {
    await withSignedInWindow(`keep-${keep}`, async ({ app, dataDir }) => {
      if (!("ok" in (await app.invoke("find_demon_binary")))) {
        t.skip("this build has no daemon to start");
        return;
      }
      const pid = await until("the daemon to start", () => daemonPid(dataDir), 20000);
      assert.equal(await alive(pid), true);

      assert.equal(await clickButton(app, "Настройки", '[data-part="sidebar"]'), true);
      await app.waitFor(`return document.querySelector('[data-screen="settings"]') !== null`);
      const agentTab = await app.execute(`document.querySelector('[data-tab="agent"]').click(); return true;`);
      assert.equal(agentTab, true);
      const shots = process.env.VELKARI_SCREENSHOTS;
      if (shots && !keep) await app.screenshot(join(shots, "desktop-settings-agent.png"));
      if (keep) {
        assert.notEqual(await app.execute(`return localStorage.getItem("velkari_keep_daemon")`), "false");
      } else {
        await app.execute(`document.querySelector('[role="switch"]').click(); return true;`);
        assert.equal(await app.execute(`return localStorage.getItem("velkari_keep_daemon")`), "false");
      }

      // The close ends the window and with it the WebDriver session, so the click is not awaited.
      app.execute(`setTimeout(() => document.querySelector('.title-bar-close').click(), 50); return true;`).catch(() => {});
      if (keep) {
        await new Promise((resolve) => setTimeout(resolve, 3000));
        assert.equal(await alive(pid), true, "the daemon outlives the window");
      } else {
        await until("the daemon to stop", async () => !(await alive(pid)), 20000);
      }
    });
  });
}
