// Start-up with a stored sign-in while this computer's daemon already runs: the chat opens at
// once and the daemon is restarted behind it. A project picked straight away must start its
// session on the new daemon: one that reached the daemon being replaced would die with it.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
import assert from "node:assert/strict";
import { mkdir, mkdtemp } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { startDesktop } from "./harness.mjs";
import { daemonPid, endJourney, pair, startService, until, userToken } from "./journey-support.mjs";
import { alive } from "./sessions-desktop-support.mjs";

test("a project picked while the daemon restarts behind the chat runs on the new daemon", async (t) => {
  const root = await mkdtemp(join(tmpdir(), "velkari-restart-desktop-"));
  const appdata = join(root, "appdata");
  const dataDir = join(appdata, "velkari");
  const config = join(root, "config");
  const runtime = join(root, "runtime");
  const project = join(root, "project");
  for (const folder of [appdata, config, project]) await mkdir(folder);
  await mkdir(runtime, { mode: 0o700 });
  delete process.env.DBUS_SESSION_BUS_ADDRESS;

  const service = await startService(root);
  let app;
  try {
    app = await startDesktop({
      env: {
        APPDATA: appdata,
        XDG_CONFIG_HOME: config,
        XDG_RUNTIME_DIR: runtime,
        VELKARI_TEST_SERVICE_ORIGIN: service.origin,
        // The daemons this window starts take a second to come up, as a loading daemon does, so
        // that the project is certainly picked while the restart is still going on.
        VELKARI_DEMO_START_DELAY_MS: "1000",
      },
    });
    await app.waitFor(`return document.querySelector('[data-screen="login"]') !== null`, 30000);
    const binary = await app.invoke("find_demon_binary");
    if (!("ok" in binary)) {
      t.skip("this build has no daemon for the window to start");
      return;
    }
    const token = await userToken(service.origin, "restart@example.com");
    const machineToken = await pair(service.origin, token, (await app.invoke("get_device_id")).ok, "restart-test");
    assert.deepEqual(await app.invoke("write_user_token", { token }), { ok: null });
    assert.deepEqual(await app.invoke("write_machine_token", { token: machineToken }), { ok: null });
    // The daemon of an earlier run of the app, still running when the app starts again.
    assert.deepEqual(await app.invoke("start_watchdog", { binaryPath: binary.ok }), { ok: null });
    const oldPid = await until("the earlier daemon", () => daemonPid(dataDir));

    // When the new daemon's pid file appears, as this process sees it, to a few milliseconds.
    let newDaemonAt = null;
    let watching = true;
    const watch = (async () => {
      while (watching && newDaemonAt === null) {
        const pid = await daemonPid(dataDir);
        if (pid !== null && pid !== oldPid) newDaemonAt = Date.now();
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
    })();
    await app.execute("location.reload(); return true;");
    // The moment the chat is there and lists this computer, the project is picked, in the same
    // page turn, with the restart still going on or only just over.
    await app.executeAsync(`
      const done = arguments[arguments.length - 1];
      const folder = arguments[0];
      const bridge = window.webkit.messageHandlers.velkari;
      window.__keptBridge = bridge;
      const inner = bridge.postMessage.bind(bridge);
      bridge.postMessage = (message) =>
        message && message.facility === "open_dialog" ? Promise.resolve(JSON.stringify([folder])) : inner(message);
      // The moment the page asks the relay for the session.
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (data) {
        if (window.__createSentAt === undefined && typeof data === "string" && data.includes('"create_session"')) window.__createSentAt = Date.now();
        return send.call(this, data);
      };
      const tryPick = () => {
        const listed = document.querySelector('.sidebar-entry[data-active="true"]');
        const code = [...document.querySelectorAll(".mode-switch button")].find((b) => b.textContent.trim() === "Code");
        if (!listed || !code) return false;
        code.click();
        const pick = [...document.querySelectorAll(".empty-state button")].find((b) => b.textContent.trim() === "Выбрать папку");
        if (!pick) return false;
        pick.click();
        // Whether the composer says that the agent is still starting, while the request waits.
        const notice = new MutationObserver(() => {
          if (document.querySelector(".composer-notice")?.textContent === "Запускаем агента на этом компьютере…") {
            window.__saidStarting = true;
            notice.disconnect();
          }
        });
        notice.observe(document.body, { childList: true, subtree: true, characterData: true });
        return true;
      };
      if (tryPick()) return done(true);
      const observer = new MutationObserver(() => { if (tryPick()) { observer.disconnect(); done(true); } });
      observer.observe(document.body, { childList: true, subtree: true, attributes: true });`, [project]);

    await app.waitFor(`return document.querySelector(".project-strip")?.textContent.includes(${JSON.stringify(project)})`, 30000);
    await app.execute(`
      const area = document.querySelector("textarea.composer-input");
      const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
      setValue.call(area, "hello from the restart test");
      area.dispatchEvent(new Event("input", { bubbles: true }));
      area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      return true;`);
    const answer = await app.waitFor(`
      if (document.querySelector('[data-streaming="true"]')) return null;
      const answers = [...document.querySelectorAll('[data-role="assistant"]')];
      return answers.length ? answers.at(-1).textContent.trim() : null;`, 30000);
    assert.ok(answer.length > 0);
    assert.equal(await app.execute(`return document.querySelector('[role="alert"]')?.textContent ?? null`), null);

    watching = false;
    await watch;
    // The session request left only once the new daemon was there: one sent before would have
    // gone to the daemon that was being replaced.
    const createSentAt = await app.execute("return window.__createSentAt ?? null");
    assert.notEqual(createSentAt, null);
    assert.notEqual(newDaemonAt, null);
    assert.ok(createSentAt >= newDaemonAt - 10, `the session was asked for ${newDaemonAt - createSentAt} ms before the new daemon started`);

    assert.equal(await app.execute("return window.__saidStarting === true"), true, "the composer said the agent was starting");

    const newPid = await daemonPid(dataDir);
    assert.notEqual(newPid, null);
    assert.notEqual(newPid, oldPid, "the daemon was restarted");
    assert.equal(await alive(oldPid), false, "the earlier daemon is gone");
    assert.equal(await alive(newPid), true, "the session ran on the daemon that is running now");
  } finally {
    await endJourney({ app, dataDir, service, root });
  }
});
