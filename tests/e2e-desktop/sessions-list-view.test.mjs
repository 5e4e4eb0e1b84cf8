// The session list as the real window draws it: long titles use the row's width, the search box
// keeps its height over a long list, chats sit under date headings, the delete question names
// the chat, and a pin the service refuses is told above the list. Pictures of the chat screen with the list, in both languages at 900x600 and
// 1920x1080, are saved when VELKARI_SCREENSHOTS is set.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
import assert from "node:assert/strict";
import { test } from "node:test";
import { withSignedInWindow } from "./sessions-desktop-support.mjs";
import { savePicture } from "./x-picture.mjs";

async function storeChats(origin, token, titles) {
  for (const title of titles) {
    const response = await fetch(`${origin}/sessions`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify({ mode: "chat", title }),
    });
    assert.equal(response.status < 300, true, `storing ${title}: ${response.status}`);
  }
}

const LONG = "Разбор квартального отчёта и план на следующий квартал";

test("long titles use the row, the search keeps its height, and chats sit under date headings", async () => {
  await withSignedInWindow(
    "sessions-view",
    async ({ app, service, token }) => {
      await storeChats(service.origin, token, [...Array.from({ length: 30 }, (_, i) => `Chat number ${i + 1}`), LONG]);
      await app.execute("location.reload(); return true;");
      await app.waitFor(`return document.querySelectorAll(".session-row").length >= 20`, 30000);
      await app.windowRect({ x: 0, y: 0, width: 900, height: 600 });

      const measures = await app.execute(`
        const row = [...document.querySelectorAll(".session-row")].find((r) => r.textContent.includes(arguments[0]));
        const label = row.querySelector(".sidebar-entry-label").getBoundingClientRect();
        const box = row.getBoundingClientRect();
        const search = document.querySelector(".sidebar-search").getBoundingClientRect();
        const scroll = document.querySelector(".sidebar-scroll");
        return { labelRight: label.right, rowRight: box.right, search: search.height,
                 overflowing: scroll.scrollHeight > scroll.clientHeight,
                 headings: [...document.querySelectorAll(".session-date-heading")].map((h) => h.textContent) };`,
        [LONG],
      );
      // The title ends at the row's padding, not where the hidden buttons would have been.
      assert.ok(measures.rowRight - measures.labelRight <= 12, JSON.stringify(measures));
      assert.equal(measures.overflowing, true, "the list is long enough to scroll");
      assert.equal(measures.search, 28);
      assert.deepEqual(measures.headings, ["Сегодня"]);
      for (const [width, height] of [
        [900, 600],
        [1920, 1080],
      ]) {
        await app.windowRect({ x: 0, y: 0, width, height });
        await savePicture(app, `desktop-sessions-ru-${width}x${height}`);
      }

      await app.execute(`
        const row = [...document.querySelectorAll(".session-row")].find((r) => r.textContent.includes(arguments[0]));
        row.querySelector(".session-delete").click();
        return true;`, [LONG]);
      const question = await app.waitFor(`return document.querySelector('[role="alertdialog"]')?.textContent`);
      assert.ok(question.includes(`«${LONG}»`), question);
      await savePicture(app, "desktop-sessions-delete-ru-1920x1080");
      await app.execute(`[...document.querySelectorAll('[role="alertdialog"] button')].find((b) => b.textContent === "Отмена").click(); return true;`);

      // English comes from settings; the list follows on the way back.
      await app.execute(`document.querySelector('[data-part="sidebar"] [aria-label="Настройки"]').click(); return true;`);
      await app.waitFor(`return document.querySelector('[data-screen="settings"]') !== null`);
      await app.execute(`document.querySelector('[data-row="language"] .select-trigger').click(); return true;`);
      await app.execute(`[...document.querySelectorAll(".select-option")].find((o) => o.textContent === "English").click(); return true;`);
      await app.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Back").click(); return true;`);
      await app.waitFor(`return document.querySelector(".session-date-heading")?.textContent === "Today"`, 15000);
      for (const [width, height] of [
        [900, 600],
        [1920, 1080],
      ]) {
        await app.windowRect({ x: 0, y: 0, width, height });
        await savePicture(app, `desktop-sessions-en-${width}x${height}`);
      }
    },
    { screen: "1920x1200x24" },
  );
});

test("a pin the service refuses is told in the list, and the list stays as it was", async () => {
  await withSignedInWindow("sessions-pin-refused", async ({ app, service, token }) => {
    await storeChats(service.origin, token, ["Kept", "Gone elsewhere"]);
    await app.execute("location.reload(); return true;");
    await app.waitFor(`return document.querySelectorAll(".session-row").length === 2`, 30000);
    // Another window of the same account deletes the chat after this list was loaded.
    const listed = await (await fetch(`${service.origin}/sessions`, { headers: { Authorization: `Bearer ${token}` } })).json();
    const gone = listed.sessions.find((s) => s.title === "Gone elsewhere");
    const removed = await fetch(`${service.origin}/sessions/${gone.id}`, { method: "DELETE", headers: { Authorization: `Bearer ${token}` } });
    assert.equal(removed.status, 200);

    await app.execute(`
      const row = [...document.querySelectorAll(".session-row")].find((r) => r.textContent.includes("Gone elsewhere"));
      row.querySelector(".session-pin").click();
      return true;`);
    const notice = await app.waitFor(`return document.querySelector('[data-part="session-notice"]')?.textContent`, 10000);
    assert.equal(notice, "Не удалось закрепить чат.");
    const rows = await app.execute(`return [...document.querySelectorAll(".session-row .sidebar-entry-label")].map((e) => e.textContent);`);
    assert.equal(rows.length, 2, JSON.stringify(rows));
    assert.equal(await app.execute(`return document.querySelector(".session-pinned-mark") === null;`), true);
    await savePicture(app, "desktop-sessions-pin-refused");
  });
});
