// Attachments and dictation in the real window: files dropped on the window (a real drop through
// the window system) and files picked in the open dialog are read through the host into chips;
// a file the page names by itself is refused and the composer says so; and a recording from the
// mock microphone is transcribed into the composer.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { writeFile } from "node:fs/promises";
import { promisify } from "node:util";
import { join } from "node:path";
import { test } from "node:test";
import { clickButton, sleep, until, withSignedInWindow } from "./sessions-desktop-support.mjs";

// A 2×1 PNG: small, and its bytes are easy to tell from any other file's.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR42mP8z8DwnwEIGBkAAB0FAf+3uWlwAAAAAElFTkSuQmCC",
  "base64",
);

const run = promisify(execFile);
const chips = `return [...document.querySelectorAll('[data-part="attachments"] > *')].map((c) => c.getAttribute("title"))`;

test("files dropped on the window become chips with their content read through the host", async () => {
  await withSignedInWindow("drop", async ({ app, root }) => {
    const image = join(root, "diagram.png");
    const notes = join(root, "notes.md");
    await writeFile(image, PNG);
    await writeFile(notes, "# Release notes\r\n- first\r\n");
    // The overlay as the host shows it while files hover.
    await app.execute(
      `window.dispatchEvent(new CustomEvent("velkari:drag-drop", { detail: { type: "enter", paths: [] } }));
       return true;`,
    );
    await app.waitFor(`return document.querySelector('[data-part="drop-overlay"]') !== null`);
    const shots = process.env.VELKARI_SCREENSHOTS;
    if (shots) await app.screenshot(join(shots, "desktop-drop-overlay.png"));
    // A real drop, as a file manager makes it: the host hands the paths over and may read them.
    await app.xWindow("drop", "Velkari", "600", "400", image, notes);
    await app.waitFor(`return document.querySelectorAll('[data-part="attachments"] > *').length === 2`);
    assert.equal(await app.execute(`return document.querySelector('[data-part="drop-overlay"]') === null`), true);
    const src = await app.execute(`return document.querySelector('[data-part="attachments"] img').getAttribute("src")`);
    assert.equal(src, `data:image/png;base64,${PNG.toString("base64")}`);
    assert.deepEqual(await app.execute(chips), ["diagram.png", "notes.md"]);
    if (shots) await app.screenshot(join(shots, "desktop-attachments-row.png"));
  });
});

test("a file the page names by itself is not read, and the composer says why", async () => {
  await withSignedInWindow("forged-drop", async ({ app, root }) => {
    const secret = join(root, "id_ed25519.txt");
    await writeFile(secret, "PRIVATE KEY");
    // The page's own copy of the host's drop event: what a compromised page could send.
    await app.execute(
      `window.dispatchEvent(new CustomEvent("velkari:drag-drop", { detail: { type: "drop", paths: arguments[0] } }));
       return true;`,
      [[secret]],
    );
    const notice = await app.waitFor(`return document.querySelector('.composer-notice[role="alert"]')?.textContent ?? ""`);
    assert.equal(
      notice,
      "Файл «id_ed25519.txt» не прикреплён: читать можно только файлы, выбранные в окне выбора или перетащенные в окно.",
    );
    assert.deepEqual(await app.execute(chips), []);
    // The page, and the screen as the X server shows it.
    const shots = process.env.VELKARI_SCREENSHOTS;
    if (shots) {
      await app.screenshot(join(shots, "desktop-attachment-refused.png"));
      await run("import", ["-display", app.display, "-window", "root", join(shots, "desktop-attachment-refused-x.png")]);
    }
  });
});

test("a file picked in the open dialog is read into a chip", async () => {
  await withSignedInWindow("pick", async ({ app, root }) => {
    const picked = join(root, "picked-notes.md");
    await writeFile(picked, "# Picked\n");
    assert.equal(await clickButton(app, "Attach files"), true);
    // The user waits for the dialog, types the file's path into it and presses Enter. A dialog
    // that has only just been mapped may not take keys yet, hence the pause.
    await until("the open dialog", () => app.xWindow("focus", "Attach files").then(() => true, () => false), 15000);
    await sleep(700);
    await app.xWindow("type", "Attach files", picked);
    await app.waitFor(`return document.querySelectorAll('[data-part="attachments"] > *').length === 1`);
    assert.deepEqual(await app.execute(chips), ["picked-notes.md"]);
    assert.equal(await app.execute(`return document.querySelector('.composer-notice[role="alert"]')`), null);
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
