// The service stops while a Chat-mode answer streams in the real desktop window. The window keeps
// what arrived under its own mark instead of drawing it as finished, a question sent during the
// outage stays marked as not sent, and once the service is back the conversation is saved whole
// (read back from the service's stored messages) and the next message is answered without a
// reload.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
// Pictures of the window as the X server shows it go to VELKARI_SCREENSHOTS when it is set.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { freePort, startDesktop } from "./harness.mjs";
import { sleep, stopLeftoverDaemon, until, userToken, waitForDaemonStart } from "./journey-support.mjs";

/** The reference service on a port and database that survive its stop, so that it can come back. */
function serviceOn(port, dir) {
  const origin = `http://127.0.0.1:${port}`;
  const start = async () => {
    const child = spawn(process.env.VELKARI_SERVICE_BIN, ["--listen", `127.0.0.1:${port}`, "--db", join(dir, "service.db"), "--quiet"], {
      stdio: ["ignore", "ignore", "pipe"],
    });
    await until("the service", () => fetch(`${origin}/health`).then((r) => r.ok, () => false));
    return async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await exited;
    };
  };
  return { origin, start };
}

async function typeAndSend(app, text) {
  await app.execute(
    `const area = document.querySelector("textarea");
    area.focus();
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, arguments[0]);
    area.dispatchEvent(new Event("input", { bubbles: true }));
    area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    return true;`,
    [text],
  );
}

async function xPicture(app, path) {
  await promisify(execFile)("import", ["-display", app.display, "-window", "root", path]);
}

test("an answer cut by the service's stop keeps its mark, nothing is lost, and the next message is answered", async (t) => {
  const root = await mkdtemp(join(tmpdir(), "velkari-chat-outage-"));
  const appdata = join(root, "appdata");
  const dataDir = join(appdata, "velkari");
  const dirs = Object.fromEntries(["config", "data", "cache"].map((name) => [name, join(root, name)]));
  for (const dir of [appdata, ...Object.values(dirs)]) await mkdir(dir);
  const runtime = join(root, "runtime");
  await mkdir(runtime, { mode: 0o700 });
  delete process.env.DBUS_SESSION_BUS_ADDRESS;
  const shots = process.env.VELKARI_SCREENSHOTS;

  const service = serviceOn(await freePort(), root);
  let stopService = await service.start();
  let app;
  try {
    const token = await userToken(service.origin, "outage@example.com");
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
    assert.ok("ok" in (await app.invoke("write_user_token", { token })));
    assert.ok("ok" in (await app.invoke("write_machine_token", { token: "machine-token-for-the-test" })));
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return document.querySelector('[data-screen="chat"] textarea') !== null`, 30000);
    await waitForDaemonStart(app, dataDir);

    // A long answer, paced so that the service can be stopped while it streams.
    await typeAndSend(app, "long 4000 rate 250 tell me a story");
    const streamed = `const s = document.querySelector('[data-role="assistant"][data-streaming="true"]');
      return s ? s.textContent.length : 0;`;
    await until("part of the answer", async () => (await app.execute(streamed)) > 200, 20000);
    await stopService();

    await app.waitFor(`return document.querySelector('[data-role="assistant"][data-interrupted="connection"]') !== null`, 20000);
    const cut = await app.execute(`
      const answer = document.querySelector('[data-role="assistant"][data-interrupted="connection"]');
      return {
        mark: answer.querySelector(".interrupt-mark").textContent,
        text: answer.querySelector(".assistant-column").textContent,
        streaming: document.querySelectorAll('[data-streaming="true"]').length,
        duration: answer.querySelector(".msg-duration") !== null,
      };`);
    assert.match(cut.mark, /прервано: соединение потеряно/);
    assert.ok(cut.text.length > 150, "what arrived stays");
    assert.deepEqual([cut.streaming, cut.duration], [0, false], "the cut answer is not drawn as finished");

    // A question asked while the service is away is kept and marked, and never called saved.
    await typeAndSend(app, "are you still there?");
    await app.waitFor(`return document.querySelector('[data-role="user"][data-delivery="failed"] .not-sent-mark') !== null`, 20000);
    const during = await app.execute(`return {
      box: document.querySelector(".error-box-text")?.textContent ?? "",
      unsaved: document.querySelector(".unsaved-mark")?.textContent ?? null,
    }`);
    assert.doesNotMatch(during.box, /сохранено —/, "the box does not claim the message is saved");
    assert.equal(during.unsaved, "ещё не сохранено");
    if (shots) {
      // The X server shows the window's next drawn frame, not the page's state, so give it one.
      await sleep(1000);
      await xPicture(app, join(shots, "desktop-chat-outage.png"));
      await app.screenshot(join(shots, "desktop-chat-outage-page.png"));
    }

    // The service comes back: the saves go out by themselves, and the next message is answered.
    stopService = await service.start();
    const back = Date.now();
    await app.waitFor(`return document.querySelector(".unsaved-mark") === null`, 40000);
    // A figure for the log, not a limit: how long the saves waited after the service returned.
    t.diagnostic(`saved ${Date.now() - back} ms after the service answered again`);
    await typeAndSend(app, "hello again after the outage");
    await app.waitFor(
      `const answers = document.querySelectorAll('[data-part="message-column"] [data-role="assistant"]:not([data-streaming])');
      return answers.length === 2 && answers[1].textContent.includes("hello again after the outage") &&
        !answers[1].hasAttribute("data-interrupted");`,
      30000,
    );
    if (shots) {
      await sleep(1000);
      await xPicture(app, join(shots, "desktop-chat-after-outage.png"));
    }

    const sessions = (await (await fetch(`${service.origin}/sessions`, { headers: { Authorization: `Bearer ${token}` } })).json()).sessions;
    assert.equal(sessions.length, 1);
    const stored = await until("the last answer to be stored", async () => {
      const answer = await fetch(`${service.origin}/sessions/${sessions[0].id}/messages`, { headers: { Authorization: `Bearer ${token}` } });
      const { messages } = await answer.json();
      return messages.length === 5 ? messages : null;
    });
    assert.deepEqual(
      stored.map((m) => [m.role, m.content.text ?? null, m.content.interrupted ?? null, m.content.delivery ?? null]),
      [
        ["user", "long 4000 rate 250 tell me a story", null, null],
        ["assistant", null, "connection", null],
        ["user", "are you still there?", null, "failed"],
        ["user", "hello again after the outage", null, null],
        ["assistant", null, null, null],
      ],
    );
    // The window draws the text as Markdown, so both are compared with their white space folded.
    const fold = (text) => text.replace(/\s+/g, " ").trim();
    const kept = fold(stored[1].content.blocks.map((b) => (b.type === "text" ? b.text : "")).join(""));
    assert.ok(kept.length > 100, "the stored part holds what arrived");
    assert.ok(fold(cut.text).includes(kept), "the stored part is exactly the text the window showed");
  } finally {
    if (app) {
      await app.invoke("stop_watchdog").catch(() => {});
      await app.stop();
    }
    await stopLeftoverDaemon(dataDir);
    await stopService();
    await rm(root, { recursive: true, force: true });
  }
});
