// Attachments and dictation in the real window: files dropped on the window are read through the
// host into chips, and a recording from the mock microphone is transcribed into the composer.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { clickButton, until, withSignedInWindow } from "./sessions-desktop-support.mjs";

// A 2×1 PNG: small, and its bytes are easy to tell from any other file's.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR42mP8z8DwnwEIGBkAAB0FAf+3uWlwAAAAAElFTkSuQmCC",
  "base64",
);

test("files dropped on the window become chips with their content read through the host", async () => {
  await withSignedInWindow("drop", async ({ app, root }) => {
    const image = join(root, "diagram.png");
    const notes = join(root, "notes.md");
    await writeFile(image, PNG);
    await writeFile(notes, "# Release notes\r\n- first\r\n");
    // The page-level form of the host's drop event, with real paths on this machine.
    await app.execute(
      `window.dispatchEvent(new CustomEvent("velkari:drag-drop", { detail: { type: "enter", paths: [] } }));
       return true;`,
    );
    await app.waitFor(`return document.querySelector('[data-part="drop-overlay"]') !== null`);
    const shots = process.env.VELKARI_SCREENSHOTS;
    if (shots) await app.screenshot(join(shots, "desktop-drop-overlay.png"));
    await app.execute(
      `window.dispatchEvent(new CustomEvent("velkari:drag-drop", { detail: { type: "drop", paths: arguments[0] } }));
       return true;`,
      [[image, notes]],
    );
    await app.waitFor(`return document.querySelectorAll('[data-part="attachments"] > *').length === 2`);
    assert.equal(await app.execute(`return document.querySelector('[data-part="drop-overlay"]') === null`), true);
    const src = await app.execute(`return document.querySelector('[data-part="attachments"] img').getAttribute("src")`);
    assert.equal(src, `data:image/png;base64,${PNG.toString("base64")}`);
    const second = await app.execute(`return document.querySelectorAll('[data-part="attachments"] > *')[1].getAttribute("title")`);
    assert.equal(second, "notes.md");
    if (shots) await app.screenshot(join(shots, "desktop-attachments-row.png"));
  });
});

test(
  "a recording from the mock microphone is uploaded and its transcript lands in the composer",
  async () => {
    await withSignedInWindow("voice", async ({ app }) => {
      await app.execute(`const area = document.querySelector("textarea"); area.focus(); return true;`);
      assert.equal(await clickButton(app, "Voice input"), true);
      await app.waitFor(`return (document.querySelector('[data-part="recording"]')?.textContent ?? "").includes("0:01")`, 10000);
      assert.equal(await clickButton(app, "Stop recording"), true);
      const text = await until("the transcript", () =>
        app.execute(`return document.querySelector("textarea").value`).then((v) => (v.includes("Тестовая расшифровка") ? v : "")),
      );
      assert.match(text, /^Тестовая расшифровка: голосовое сообщение, \d+ байт звука\.$/);
    });
  },
);
