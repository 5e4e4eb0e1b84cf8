// Keyboard shortcuts in the real desktop window, pressed as real keys through the X server: a
// new chat with Ctrl+N, the next conversation with Ctrl+PageDown, and the sheet that lists the
// shortcuts with Ctrl+/, closed again with Escape. The keys arrive while the composer has the
// focus, where a user types them.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build), VELKARI_SERVICE_BIN and VELKARI_X_WINDOW;
// CTest sets them. A picture of the sheet goes to VELKARI_SCREENSHOTS when it is set.
import assert from "node:assert/strict";
import { test } from "node:test";
import { startDesktop } from "./harness.mjs";
import { endJourney, privateHome, send, startService, userToken, waitForDaemonStart } from "./journey-support.mjs";
import { savePicture } from "./x-picture.mjs";

const answered = (count) =>
  `return document.querySelector('[data-role="assistant"][data-streaming="true"]') === null &&
     document.querySelectorAll('[data-part="message-column"] [data-role="assistant"]').length === ${count}`;

test("Ctrl+N, Ctrl+PageDown and Ctrl+/ work as real keys in the window", async () => {
  const { root, dataDir, env: home } = await privateHome("keys");
  const service = await startService(root);
  let app;
  try {
    app = await startDesktop({
      env: { ...home, VELKARI_TEST_SERVICE_ORIGIN: service.origin },
    });
    await app.waitFor(
      `return document.querySelector('[data-screen="login"]') !== null`,
      30000,
    );
    assert.ok(
      "ok" in
        (await app.invoke("write_user_token", {
          token: await userToken(service.origin, "keys@example.com"),
        })),
    );
    assert.ok(
      "ok" in
        (await app.invoke("write_machine_token", {
          token: "machine-token-for-the-test",
        })),
    );
    await app.execute("location.reload(); return true;");
    await app.waitFor(
      `return document.querySelector('[data-screen="chat"] textarea') !== null`,
      30000,
    );
    await waitForDaemonStart(app, dataDir);
    const key = (combo) => app.xWindow("key", "Velkari", combo);

    await send(app, "the first question");
    await app.waitFor(answered(1), 45000);
    await app.execute(
      `document.querySelector("textarea.composer-input").focus(); return true;`,
    );
    await key("Control_L+n");
    await app.waitFor(
      `return document.querySelector('[data-part="empty-state"]') !== null`,
      10000,
    );

    await send(app, "the second question");
    await app.waitFor(answered(1), 45000);
    // Both conversations are listed, the open one (the newer, at the top) marked.
    await app.waitFor(
      `const rows = [...document.querySelectorAll(".sidebar .session-row")];
       return rows.length === 2 && rows[0].dataset.active === "true";`,
      20000,
    );
    await app.execute(
      `document.querySelector("textarea.composer-input").focus(); return true;`,
    );
    await key("Control_L+Next");
    await app.waitFor(
      `const rows = [...document.querySelectorAll(".sidebar .session-row")];
       return rows[1]?.dataset.active === "true" &&
         document.querySelector('[data-part="message-column"]')?.textContent.includes("the first question");`,
      20000,
    );

    await key("Control_L+slash");
    const rows = await app.waitFor(
      `const sheet = document.querySelector('[data-part="shortcut-sheet"]');
       return sheet && document.activeElement === sheet.querySelector(".shortcut-sheet-close") &&
         sheet.querySelectorAll(".shortcut-sheet-row").length;`,
      10000,
    );
    assert.equal(rows, 10);
    await savePicture(app, "desktop-shortcut-sheet");
    await key("Escape");
    await app.waitFor(
      `return document.querySelector('[data-part="shortcut-sheet"]') === null`,
      10000,
    );
    // Escape closed the sheet only: the conversation is still the one opened by the keys.
    assert.match(
      await app.execute(
        `return document.querySelector('[data-part="message-column"]').textContent`,
      ),
      /the first question/,
    );
  } finally {
    await endJourney({ app, dataDir, service, root });
  }
});
