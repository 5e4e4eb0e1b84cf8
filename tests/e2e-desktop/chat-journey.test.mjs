// The chat screen in the real desktop window: after sign-in the window shows its own title bar,
// the empty chat with the composer and the status bar, and a Chat-mode message gets an answer
// streamed from the reference service, drawn as it arrives and stored in the service.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
// Pictures of the empty chat and of the conversation go to VELKARI_SCREENSHOTS when it is set.
import assert from "node:assert/strict";
import { mkdir, mkdtemp, readFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { startDesktop } from "./harness.mjs";
import { endJourney, recordingXdgOpen, startService, until } from "./journey-support.mjs";

test("after sign-in the chat screen streams a Chat-mode answer from the service", async () => {
  const root = await mkdtemp(join(tmpdir(), "velkari-chat-journey-"));
  const appdata = join(root, "appdata");
  const dataDir = join(appdata, "velkari");
  const config = join(root, "config");
  const runtime = join(root, "runtime");
  await mkdir(appdata);
  await mkdir(config);
  await mkdir(runtime, { mode: 0o700 });
  const opened = join(root, "opened.txt");
  const bin = await recordingXdgOpen(root, opened);
  delete process.env.DBUS_SESSION_BUS_ADDRESS;
  const shots = process.env.VELKARI_SCREENSHOTS;

  const service = await startService(root);
  let app;
  try {
    app = await startDesktop({
      env: {
        APPDATA: appdata,
        XDG_CONFIG_HOME: config,
        XDG_RUNTIME_DIR: runtime,
        PATH: `${bin}:${process.env.PATH}`,
        VELKARI_TEST_SERVICE_ORIGIN: service.origin,
      },
    });

    await app.waitFor(`return document.querySelector('[data-screen="login"]') !== null`, 30000);
    await app.execute(`
      [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Войти").click();
      return true;`);
    const verifyUrl = (await until("the browser to be opened", () => readFile(opened, "utf8").catch(() => ""))).trim();
    const approval = await fetch(`${service.origin}/auth/verify`, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams({ code: new URL(verifyUrl).searchParams.get("code"), email: "newcomer@example.com" }),
    });
    assert.equal(approval.status, 200);

    // The chat screen with the window's own title bar, the greeting and the status bar.
    await app.waitFor(`return document.querySelector('[data-screen="chat"] textarea') !== null`, 30000);
    const frame = await app.execute(`
      const bar = document.querySelector("[data-part=title-bar]").getBoundingClientRect();
      const status = document.querySelector("[data-part=status-bar]").getBoundingClientRect();
      return {
        titleTop: bar.top, titleHeight: bar.height, titleWidth: bar.width, windowWidth: innerWidth,
        buttons: [...document.querySelectorAll(".title-bar-button")].map((b) => b.getAttribute("aria-label")),
        name: document.querySelector(".title-bar-name").textContent,
        statusBottom: status.bottom, windowHeight: innerHeight,
        greeting: document.querySelector(".empty-greeting").textContent,
      };`);
    assert.deepEqual(
      { top: frame.titleTop, height: frame.titleHeight, spans: frame.titleWidth === frame.windowWidth, buttons: frame.buttons, name: frame.name },
      { top: 0, height: 34, spans: true, buttons: ["Свернуть", "Развернуть", "Закрыть"], name: "Velkari" },
    );
    assert.equal(frame.statusBottom, frame.windowHeight, "the status bar closes the window at the bottom");
    assert.match(frame.greeting, /, newcomer$/);
    await app.waitFor(`return document.querySelector("[data-part=status-bar]").textContent.includes("Агент готов")`, 15000);
    if (shots) await app.screenshot(join(shots, "desktop-chat-empty.png"));

    // A message typed and sent with Enter, as the composer's key handler receives it.
    await app.execute(`
      const area = document.querySelector("textarea");
      area.focus();
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, "Привет! Расскажи о себе");
      area.dispatchEvent(new Event("input", { bubbles: true }));
      area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      return true;`);
    // The answer is drawn while it streams, then settles as a finished message.
    await app.waitFor(`return document.querySelector('[data-role="assistant"][data-streaming="true"]') !== null`, 15000);
    await app.waitFor(
      `return document.querySelector('[data-role="assistant"][data-streaming="true"]') === null &&
        document.querySelectorAll('[data-part="message-column"] [data-role="assistant"]').length === 1`,
      30000,
    );
    const shown = await app.execute(`return {
      user: document.querySelector('[data-role="user"]').textContent,
      answer: document.querySelector('[data-part="message-column"] [data-role="assistant"]').textContent,
      composer: document.querySelector("textarea").value,
    }`);
    assert.match(shown.user, /Привет! Расскажи о себе/);
    assert.match(shown.answer, /Привет! Расскажи о себе/, "the scripted answer quotes the message");
    assert.equal(shown.composer, "");
    if (shots) await app.screenshot(join(shots, "desktop-chat-conversation.png"));

    const token = await app.execute("return window.__velkari_userToken");
    const sessions = await until("the conversation to be stored", async () => {
      const answer = await fetch(`${service.origin}/sessions`, { headers: { Authorization: `Bearer ${token}` } });
      const list = (await answer.json()).sessions;
      return list.length === 1 ? list : null;
    });
    assert.equal(sessions[0].mode, "cloud");
  } finally {
    await endJourney({ app, dataDir, service, root });
  }
});
