// A conversation saved to a file through the real save dialog: "/export" and the conversation's
// menu open the GTK file chooser, which is answered the way a user answers it (the name field
// cleared, a path typed, Enter), and the file written by the host is read back from the disk.
// The Markdown keeps a heading per turn and the diagram's source as a fenced block; the JSON holds
// the same messages as the service stored. A cancelled dialog writes nothing and says nothing.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
// A picture of the window as the X server shows it goes to VELKARI_SCREENSHOTS when it is set.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFile, readdir, rm } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { startDesktop } from "./harness.mjs";
import { json, privateHome, send, sleep, startService, stopLeftoverDaemon, until, userToken } from "./journey-support.mjs";

const run = promisify(execFile);
const TITLE = "Сохранить чат";
const QUESTION = "Нарисуй диаграмму mermaid";
const NOTICE = `return (document.querySelector(".composer-notice")?.textContent ?? "")`;

/** Answers the open save dialog with `path`, trying again when synthesised keys were lost. */
async function answerDialog(app, open, path, saved) {
  const shown = () => app.xWindow("focus", TITLE).then(() => true, () => false);
  for (let attempt = 1; ; attempt++) {
    await open();
    await until("the save dialog", shown, 15000);
    // A dialog that has only just been mapped may not take keys yet.
    await sleep(700 * attempt);
    // The name field holds the offered name with its stem selected; all of it is replaced.
    await app.xWindow("key", TITLE, "Control_L+a");
    await app.xWindow("type", TITLE, path);
    const taken = await app.waitFor(`${NOTICE} === ${JSON.stringify(saved)}`, 10000).then(
      () => true,
      () => false,
    );
    if (taken) return;
    assert.ok(attempt < 3, `the dialog never took ${path}`);
    if (await shown()) await app.xWindow("close", TITLE);
    await until("the dialog to close", async () => !(await shown()), 15000);
  }
}

test("a conversation is saved through the save dialog as Markdown and as JSON, and read back", async () => {
  const { root, dataDir, env: home } = await privateHome("export");
  const shots = process.env.VELKARI_SCREENSHOTS;
  const service = await startService(root);
  const token = await userToken(service.origin, "export@example.com");
  const app = await startDesktop({ env: { ...home, VELKARI_TEST_SERVICE_ORIGIN: service.origin } });
  try {
    await app.waitFor(`return document.querySelector('[data-screen="login"], [data-screen="chat"]') !== null`, 30000);
    assert.ok("ok" in (await app.invoke("write_user_token", { token })));
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return document.querySelector('[data-screen="chat"] textarea') !== null`, 30000);
    await send(app, QUESTION);
    await app.waitFor(
      `return document.querySelector('[data-role="assistant"]') !== null &&
        document.querySelector('[data-role="assistant"][data-streaming="true"]') === null`,
      30000,
    );

    // Cancelled: the dialog goes away, nothing is written and nothing is said.
    await send(app, "/export");
    await until("the save dialog", () => app.xWindow("focus", TITLE).then(() => true, () => false), 15000);
    await sleep(700);
    await app.xWindow("key", TITLE, "Escape");
    await until("the dialog to close", () => app.xWindow("focus", TITLE).then(() => false, () => true), 15000);
    await sleep(500);
    assert.equal(await app.execute(NOTICE), "");

    // "/export", answered with a Markdown name.
    const markdownPath = join(root, "saved-chat.md");
    await answerDialog(app, () => send(app, "/export"), markdownPath, "Чат сохранён: saved-chat.md");
    if (shots) {
      await sleep(700);
      await run("import", ["-display", app.display, "-window", "root", join(shots, "desktop-export-saved-x.png")]);
    }
    const markdown = await readFile(markdownPath, "utf8");
    // The interface is Russian, and so are the export's own words.
    assert.match(markdown, new RegExp(`^## Пользователь\\n\\n${QUESTION}\\n\\n## Ассистент\\n\\n`));
    assert.match(markdown, /\n```mermaid\n[^]*?\n```\n/);
    // The host writes a sibling and renames it: nothing but the chosen files is left in the folder.
    assert.deepEqual((await readdir(root)).filter((name) => name.startsWith("saved-chat")), ["saved-chat.md"]);

    // The conversation's menu, answered with a JSON name.
    const jsonPath = join(root, "saved-chat.json");
    const openFromMenu = async () => {
      await app.execute(`document.querySelector('[aria-label="Действия с чатом"]').click(); return true;`);
      await app.waitFor(
        `const item = [...document.querySelectorAll('[role="menuitem"]')].find((i) => i.textContent === "Сохранить в файл…");
         if (!item) return false;
         item.click();
         return true;`,
        5000,
      );
    };
    await answerDialog(app, openFromMenu, jsonPath, "Чат сохранён: saved-chat.json");
    const saved = JSON.parse(await readFile(jsonPath, "utf8"));
    assert.equal(saved.format, "velkari-conversation");
    // The file holds what the service stored: each message's role and content, in order.
    const sessions = (await json(await fetch(`${service.origin}/sessions`, { headers: { Authorization: `Bearer ${token}` } })))
      .sessions;
    assert.equal(sessions.length, 1);
    const stored = (
      await json(
        await fetch(`${service.origin}/sessions/${sessions[0].id}/messages`, { headers: { Authorization: `Bearer ${token}` } }),
      )
    ).messages;
    assert.deepEqual(
      saved.messages.map((m) => (m.role === "user" ? { role: "user", text: m.text } : { role: "assistant", blocks: m.blocks })),
      stored.map((m) => (m.role === "user" ? { role: "user", text: m.content.text } : { role: "assistant", blocks: m.content.blocks })),
    );
    assert.equal(saved.messages.length, 2);
  } finally {
    await app.stop();
    await service.stop();
    await stopLeftoverDaemon(dataDir);
    await rm(root, { recursive: true, force: true });
  }
});
