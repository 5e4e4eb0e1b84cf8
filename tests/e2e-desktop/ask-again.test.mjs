// Asking again in the real window: a sent question is edited in place and sent, its answer is
// replaced, then the last answer is regenerated; the service's stored conversation follows both
// and still holds one question and one answer.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
// Pictures of the window as the X server shows it go to VELKARI_SCREENSHOTS when it is set.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { rm } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { startDesktop } from "./harness.mjs";
import { json, privateHome, send, sleep, startService, stopLeftoverDaemon, userToken } from "./journey-support.mjs";

const run = promisify(execFile);
const EDITED = "Второй вариант: расскажи про кольца Сатурна";

// The newest answer, once it is finished and is not the one marked as seen before.
const FRESH_ANSWER = `
  const answers = [...document.querySelectorAll('[data-role="assistant"]')];
  const last = answers.at(-1);
  return answers.length === 1 && !last.dataset.seen && last.dataset.streaming !== "true" && last.textContent`;

test("a question edited in place and an answer regenerated replace the stored ones", async () => {
  const { root, dataDir, env: home } = await privateHome("ask-again");
  const shots = process.env.VELKARI_SCREENSHOTS;
  const service = await startService(root);
  const token = await userToken(service.origin, "again@example.com");
  const app = await startDesktop({ env: { ...home, VELKARI_TEST_SERVICE_ORIGIN: service.origin } });
  const picture = async (name) => {
    if (!shots) return;
    await sleep(700);
    await run("import", ["-display", app.display, "-window", "root", join(shots, name)]);
  };
  try {
    await app.waitFor(`return document.querySelector('[data-screen="login"], [data-screen="chat"]') !== null`, 30000);
    assert.ok("ok" in (await app.invoke("write_user_token", { token })));
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return document.querySelector('[data-screen="chat"] textarea') !== null`, 30000);
    await send(app, "Первый вариант: расскажи про Юпитер");
    await app.waitFor(FRESH_ANSWER, 30000);
    await app.execute(`document.querySelector('[data-role="assistant"]').dataset.seen = "1"; return true;`);

    // Edit: the bubble becomes an editor holding the question, which takes the keyboard.
    await app.execute(`document.querySelector('[data-role="user"] [aria-label="Изменить"]').click(); return true;`);
    const editor = await app.waitFor(
      `const area = document.querySelector('textarea[aria-label="Изменить сообщение"]');
       return area && document.activeElement === area && area.value`,
      10000,
    );
    assert.equal(editor, "Первый вариант: расскажи про Юпитер");
    await app.execute(
      `const area = document.querySelector('textarea[aria-label="Изменить сообщение"]');
       Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, arguments[0]);
       area.dispatchEvent(new Event("input", { bubbles: true }));
       return true;`,
      [EDITED],
    );
    await app.execute(`document.querySelector(".user-edit").scrollIntoView({ block: "center" }); return true;`);
    await picture("desktop-ask-again-editing-x.png");
    await app.execute(
      `document.querySelector('textarea[aria-label="Изменить сообщение"]')
         .dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
       return true;`,
    );
    const edited = await app.waitFor(FRESH_ANSWER, 30000);
    assert.ok(edited.includes(EDITED), edited);
    assert.deepEqual(
      await app.execute(`return [...document.querySelectorAll('[data-role="user"]')].map((m) => m.textContent.includes(arguments[0]))`, [EDITED]),
      [true],
    );

    // Regenerate: the last answer is replaced by a new one.
    await app.execute(`document.querySelector('[data-role="assistant"]').dataset.seen = "1"; return true;`);
    await app.execute(`document.querySelector('[aria-label="Ответить заново"]').click(); return true;`);
    await app.waitFor(FRESH_ANSWER, 30000);
    await picture("desktop-ask-again-regenerated-x.png");

    // The stored conversation followed: one conversation, the edited question and one answer.
    const auth = { headers: { Authorization: `Bearer ${token}` } };
    let stored = [];
    for (let i = 0; i < 50; i++) {
      const { sessions } = await json(await fetch(`${service.origin}/sessions`, auth));
      assert.equal(sessions.length, 1);
      stored = (await json(await fetch(`${service.origin}/sessions/${sessions[0].id}/messages`, auth))).messages;
      if (stored[0]?.content.text === EDITED) break;
      await sleep(100);
    }
    assert.deepEqual(
      stored.map((m) => m.role),
      ["user", "assistant"],
    );
    assert.equal(stored[0].content.text, EDITED);
  } finally {
    await app.stop();
    await service.stop();
    await stopLeftoverDaemon(dataDir);
    await rm(root, { recursive: true, force: true });
  }
});
