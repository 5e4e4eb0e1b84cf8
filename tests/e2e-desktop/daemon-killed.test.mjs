// The local daemon dies in the middle of an answer, in the real desktop window: the answer keeps
// what it streamed and says it was cut short, the status bar and the composer say that the
// computer is not available, and once the daemon runs again the next message is answered in the
// same conversation without a reload. The service's stored messages hold both turns.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, mkdtemp } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { startDesktop } from "./harness.mjs";
import { daemonPid, endJourney, json, pair, pickProject, send, startService, until, userToken, waitForDaemonStart } from "./journey-support.mjs";

/** The window as the X server shows it, for a look by eye when VELKARI_SCREENSHOTS is set. */
async function xShot(app, name) {
  const shots = process.env.VELKARI_SCREENSHOTS;
  if (!shots) return;
  await promisify(execFile)("import", ["-display", app.display, "-window", "root", join(shots, name)]).catch(() => {});
}

const statusText = `return document.querySelector('[data-part="status-bar"] .status-connection')?.textContent ?? ""`;

test("a daemon killed mid-answer: the cut answer stays marked, the computer shows as away, and the next message is answered once it is back", async (t) => {
  const root = await mkdtemp(join(tmpdir(), "velkari-daemon-killed-"));
  const appdata = join(root, "appdata");
  const dataDir = join(appdata, "velkari");
  const config = join(root, "config");
  const runtime = join(root, "runtime");
  const project = join(root, "project");
  await mkdir(appdata);
  await mkdir(config);
  await mkdir(runtime, { mode: 0o700 });
  await mkdir(project);
  delete process.env.DBUS_SESSION_BUS_ADDRESS;

  const service = await startService(root);
  let app;
  try {
    app = await startDesktop({
      env: { APPDATA: appdata, XDG_CONFIG_HOME: config, XDG_RUNTIME_DIR: runtime, VELKARI_TEST_SERVICE_ORIGIN: service.origin },
    });
    await app.waitFor(`return document.querySelector('[data-screen="login"]') !== null`, 30000);
    const binary = await app.invoke("find_demon_binary");
    if (!("ok" in binary)) {
      t.skip("this build has no daemon for the window to start");
      return;
    }
    const token = await userToken(service.origin, "daemon-killed@example.com");
    const deviceId = (await app.invoke("get_device_id")).ok;
    assert.deepEqual(await app.invoke("write_user_token", { token }), { ok: null });
    assert.deepEqual(await app.invoke("write_machine_token", { token: await pair(service.origin, token, deviceId) }), { ok: null });
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return document.querySelector('[data-screen="chat"]') !== null`, 30000);
    await waitForDaemonStart(app, dataDir);

    await pickProject(app, project);
    await app.waitFor(`return document.querySelector(".project-strip")?.textContent.includes(${JSON.stringify(project)})`, 20000);
    await app.waitFor(`${statusText} === "Агент готов"`, 15000);

    // A long answer streams; the daemon is killed while it does.
    await send(app, "long 2000");
    await app.waitFor(`return document.querySelector('[data-streaming="true"]')?.textContent.includes("Piece 5 of a long answer.")`, 30000);
    const pid = await daemonPid(dataDir);
    assert.ok(pid, "the window's daemon runs");
    process.kill(pid, "SIGKILL");

    const cut = await app.waitFor(`
      const message = document.querySelector('[data-interrupted="daemon"]');
      return message ? message.textContent : null;`, 20000);
    assert.match(cut, /^(?:.*)Piece 1 of a long answer\. Piece 2 of a long answer\./s);
    assert.match(cut, /Piece 5 of a long answer\./);
    assert.match(cut, /прервано/);
    assert.equal(await app.execute(`return document.querySelector('[data-streaming="true"]') === null`), true);
    await app.waitFor(`${statusText} === "Компьютер недоступен"`, 15000);
    await app.waitFor(`return document.querySelector(".composer-notice")?.textContent.includes("Компьютер недоступен")`, 10000);
    await xShot(app, "desktop-daemon-killed.png");

    // The daemon sequence starts it again; the same conversation carries on, with no reload.
    const marker = await app.execute(`window.__noReload = true; return true;`);
    assert.equal(marker, true);
    assert.ok("ok" in (await app.invoke("start_watchdog", { binaryPath: binary.ok })));
    await app.waitFor(`${statusText} === "Агент готов"`, 30000);
    await send(app, "think once it is back");
    await app.waitFor(`return [...document.querySelectorAll('.message-assistant, [data-role="assistant"]')]
      .some((m) => m.textContent.includes("You said: once it is back")) ||
      document.querySelector('[data-screen="chat"]').textContent.includes("You said: once it is back")`, 30000);
    assert.equal(await app.execute(`return window.__noReload === true`), true);
    // Nothing streamed before the kill was lost on the way.
    assert.equal(await app.execute(`return document.querySelector('[data-interrupted="daemon"]')?.textContent`), cut);
    await xShot(app, "desktop-daemon-back.png");

    // The service holds the conversation: the cut part of the answer and the turn after it.
    await until("both turns stored", async () => {
      const { sessions } = await json(await fetch(`${service.origin}/sessions`, { headers: { Authorization: `Bearer ${token}` } }));
      const code = sessions.filter((s) => s.mode === "code");
      if (code.length !== 1) return false;
      const { messages } = await json(await fetch(`${service.origin}/sessions/${code[0].id}/messages`, { headers: { Authorization: `Bearer ${token}` } }));
      const text = JSON.stringify(messages);
      return text.includes("Piece 5 of a long answer.") && text.includes("think once it is back") && text.includes("You said: once it is back");
    }, 15000);
  } finally {
    await endJourney({ app, dataDir, service, root });
  }
});
