// A long stored conversation in the real desktop window, whose engine keeps no scroll position
// by itself when content is added above the view: it opens at its end, earlier messages are
// drawn while the reader looks at one of the first drawn, that message stays where it was on the
// screen, the drawing stops once a screen of messages lies above the view, and scrolling up again
// and again reaches the first one.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
// Pictures of the window as the X server shows it go to VELKARI_SCREENSHOTS when it is set.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { startDesktop } from "./harness.mjs";
import { endJourney, privateHome, sleep, startService, userToken } from "./journey-support.mjs";

const run = promisify(execFile);
const COUNT = 300;

async function storeLongChat(origin, token) {
  const api = async (path, body) => {
    const response = await fetch(origin + path, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`POST ${path} answered ${response.status}`);
    return response.json();
  };
  const { session } = await api("/sessions", { mode: "chat", title: "A long conversation" });
  for (let i = 0; i < COUNT; i += 2) {
    await api(`/sessions/${session.id}/messages`, { role: "user", content: { text: `Question ${i / 2 + 1} about reading files` } });
    const text = `## Answer ${i / 2 + 1}\n\nRead it line by line:\n\n- open it once\n- read one line at a time\n\n\`\`\`python\nfor line in f:\n    handle(line)\n\`\`\``;
    await api(`/sessions/${session.id}/messages`, { role: "assistant", content: { blocks: [{ type: "text", text }] } });
  }
}

const DRAWN = `return document.querySelectorAll('[data-part="message-column"] .message-column-inner > [data-role]').length;`;

test("a long conversation keeps the reader's place while earlier messages are drawn, draws only a screen above the view, and scrolling up reaches every message", async () => {
  const { root, dataDir, env: home } = await privateHome("long");
  const shots = process.env.VELKARI_SCREENSHOTS;
  const service = await startService(root);
  let app;
  try {
    const token = await userToken(service.origin, "long@example.com");
    await storeLongChat(service.origin, token);
    app = await startDesktop({ screen: "1200x800x24", env: { ...home, VELKARI_TEST_SERVICE_ORIGIN: service.origin } });
    await app.waitFor(`return document.querySelector('[data-screen="login"]') !== null`, 30000);
    assert.ok("ok" in (await app.invoke("write_user_token", { token })));
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return [...document.querySelectorAll(".session-row")].some((r) => r.textContent.includes("A long conversation"))`, 30000);
    const picture = async (name) => {
      if (shots) await run("import", ["-display", app.display, "-window", "root", join(shots, name)]);
    };

    // The reader opens it and at once scrolls up to the first message drawn so far.
    await app.execute(`[...document.querySelectorAll(".session-row")].find((r) => r.textContent.includes("A long conversation")).click(); return true;`);
    await app.waitFor(`return document.querySelector('[data-part="message-column"] [data-role="assistant"]') !== null`, 30000);
    const watched = await app.execute(`
      const view = document.querySelector('[data-part="message-column"]');
      const first = view.querySelector(".message-column-inner > [data-role]");
      first.dataset.watched = "true";
      view.scrollTop += first.getBoundingClientRect().top - view.getBoundingClientRect().top - 40;
      return { top: first.getBoundingClientRect().top, drawn: view.querySelectorAll(".message-column-inner > [data-role]").length };`);
    assert.ok(watched && watched.drawn < COUNT, `only the newest messages are drawn at first (${watched?.drawn})`);
    await app.waitFor(`return (() => { ${DRAWN} })() > ${watched.drawn}`, 30000);
    await sleep(500);
    const settled = await app.execute(DRAWN);
    assert.ok(settled < COUNT / 2, `the drawing stops a screen above the view (${settled} drawn)`);
    const after = await app.execute(`return document.querySelector("[data-watched=true]").getBoundingClientRect().top;`);
    assert.ok(Math.abs(after - watched.top) <= 2, `the watched message moved from ${watched.top} to ${after}`);
    assert.equal(await app.execute(`return document.querySelector(".jump-to-latest") !== null;`), true);
    await picture("desktop-long-conversation-kept.png");

    // Scrolling to the top again and again reaches the first question, which the top then shows.
    const deadline = Date.now() + 60000;
    let count = settled;
    while (count < COUNT && Date.now() < deadline) {
      count = await app.execute(`document.querySelector('[data-part="message-column"]').scrollTop = 0; ${DRAWN}`);
      await sleep(50);
    }
    assert.equal(count, COUNT, "scrolling up reaches every message");
    const top = await app.execute(`
      const view = document.querySelector('[data-part="message-column"]');
      view.scrollTop = 0;
      const first = view.querySelector(".message-column-inner > [data-role]");
      const box = first.getBoundingClientRect(), area = view.getBoundingClientRect();
      return { text: first.textContent, inView: box.top >= area.top && box.bottom <= area.bottom };`);
    assert.match(top.text, /Question 1 about reading files/);
    assert.equal(top.inView, true);
    await picture("desktop-long-conversation-top.png");
  } finally {
    await endJourney({ app, dataDir, service, root });
  }
});
