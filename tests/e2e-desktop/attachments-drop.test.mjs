// Attachments and dictation in the real window: files dropped on the window (a real drop through
// the window system) and files picked in the open dialog are read through the host into chips, a
// dropped file over the size limit is named and left out while the rest of the drop is kept;
// a file the page names by itself is refused and the composer says so; and a recording from the
// mock microphone is transcribed into the composer.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { truncate, writeFile } from "node:fs/promises";
import { promisify } from "node:util";
import { crc32, deflateSync } from "node:zlib";
import { join } from "node:path";
import { test } from "node:test";
import { clickButton, sleep, until, withSignedInWindow } from "./sessions-desktop-support.mjs";

// A 96×72 PNG of one colour: tall enough that a chip stretched to its height would show, and
// its bytes are easy to tell from any other file's.
function solidPng(width, height) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type), data])));
    return Buffer.concat([length, Buffer.from(type), data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [40, 110, 200]).flat())]);
  const pixels = deflateSync(Buffer.concat(Array.from({ length: height }, () => row)));
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([signature, chunk("IHDR", header), chunk("IDAT", pixels), chunk("IEND", Buffer.alloc(0))]);
}
const PNG = solidPng(96, 72);

const run = promisify(execFile);
const chips = `return [...document.querySelectorAll('[data-part="attachments"] > *')].map((c) => c.getAttribute("title"))`;

// The boxes of the chips, and of the row that holds them, as the page lays them out.
const chipBoxes = `return [...document.querySelectorAll('[data-part="attachments"] > *')].map((c) => {
  const r = c.getBoundingClientRect();
  return { title: c.getAttribute("title"), top: r.top, height: r.height, width: r.width, radius: getComputedStyle(c).borderRadius };
})`;

test("files dropped on the window become chips with their content read through the host", async () => {
  await withSignedInWindow("drop", async ({ app, root }) => {
    const image = join(root, "diagram.png");
    const big = join(root, "capture.bin");
    const notes = join(root, "notes.md");
    await writeFile(image, PNG);
    await writeFile(notes, "# Release notes\r\n- first\r\n");
    // 22 MB, over the 20 MB limit; sparse, so that the test writes next to nothing.
    await writeFile(big, "");
    await truncate(big, 22 * 1024 * 1024);
    // The overlay as the host shows it while files hover.
    await app.execute(
      `window.dispatchEvent(new CustomEvent("velkari:drag-drop", { detail: { type: "enter", paths: [] } }));
       return true;`,
    );
    await app.waitFor(`return document.querySelector('[data-part="drop-overlay"]') !== null`);
    const shots = process.env.VELKARI_SCREENSHOTS;
    if (shots) await app.screenshot(join(shots, "desktop-drop-overlay.png"));
    // A real drop, as a file manager makes it: the host hands the paths over and may read them.
    await app.xWindow("drop", "Velkari", "600", "400", image, big, notes);
    await app.waitFor(`return document.querySelectorAll('[data-part="attachments"] > *').length === 2`);
    assert.equal(await app.execute(`return document.querySelector('[data-part="drop-overlay"]') === null`), true);
    const src = await app.execute(`return document.querySelector('[data-part="attachments"] img').getAttribute("src")`);
    assert.equal(src, `data:image/png;base64,${PNG.toString("base64")}`);
    assert.deepEqual(await app.execute(chips), ["diagram.png", "notes.md"]);
    // The oversized file is named, in the interface's language, and the rest of the drop stays.
    const notice = await app.waitFor(`return document.querySelector('.composer-notice[role="alert"]')?.textContent ?? ""`);
    assert.equal(notice, "Файл «capture.bin» не прикреплён: он больше 20 МБ.");
    // The file chip keeps its own height beside the 64 px thumbnail, centred on it, instead of
    // stretching to the row's height.
    const [thumb, chip] = await app.execute(chipBoxes);
    assert.deepEqual([thumb.width, thumb.height], [64, 64]);
    assert.equal(chip.height, 28);
    assert.ok(Math.abs(chip.top + chip.height / 2 - (thumb.top + thumb.height / 2)) <= 1, JSON.stringify([thumb, chip]));
    if (shots) {
      await app.screenshot(join(shots, "desktop-attachments-row.png"));
      await run("import", ["-display", app.display, "-window", "root", join(shots, "desktop-attachments-row-x.png")]);
    }

    // Sent, the message shows the image and the file above its bubble: the pill-shaped file chip
    // keeps its own height beside the image instead of stretching into a tall oval.
    await app.execute(`
      const area = document.querySelector("textarea");
      area.focus();
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, "Посмотри файлы");
      area.dispatchEvent(new Event("input", { bubbles: true }));
      area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      return true;`);
    await app.waitFor(`return document.querySelector('[data-role="user"] .user-file-chip') !== null`, 15000);
    const sent = await app.execute(`return [".user-attachments img", ".user-file-chip"].map((s) => {
      const r = document.querySelector('[data-role="user"] ' + s).getBoundingClientRect();
      return { top: r.top, height: r.height };
    })`);
    const [picture, pill] = sent;
    assert.ok(pill.height < 30, JSON.stringify(sent));
    assert.ok(Math.abs(pill.top + pill.height / 2 - (picture.top + picture.height / 2)) <= 1, JSON.stringify(sent));
    // The answer is let finish before the window closes, and the screen is taken once it settled.
    await app.waitFor(
      `return document.querySelector('[data-role="assistant"]') !== null &&
        document.querySelector('[data-role="assistant"][data-streaming="true"]') === null`,
      30000,
    );
    if (shots) {
      // The user message has scrolled above the answer; it is brought back into view for the
      // picture, and the X server is given a moment to show the new frame.
      await app.execute(`document.querySelector('[data-role="user"]').scrollIntoView({ block: "center" }); return true;`);
      await sleep(700);
      await run("import", ["-display", app.display, "-window", "root", join(shots, "desktop-attachments-sent-x.png")]);
    }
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
    const dialogShown = () => app.xWindow("focus", "Прикрепить файлы").then(() => true, () => false);
    const chipCount = `return document.querySelectorAll('[data-part="attachments"] > *').length`;
    // The user waits for the dialog, types the file's path into it and presses Enter. A dialog
    // that has only just been mapped may not take keys yet, hence the pause. Keys synthesised
    // while a loaded machine is still building the dialog can be lost; then the dialog is still
    // there with a wrong path, and the user would cancel it and try again, as the test does.
    for (let attempt = 1; ; attempt++) {
      assert.equal(await clickButton(app, "Прикрепить файлы"), true);
      await until("the open dialog", dialogShown, 15000);
      await sleep(700 * attempt);
      await app.xWindow("type", "Прикрепить файлы", picked);
      const taken = await app.waitFor(`${chipCount} === 1`, 10000).then(
        () => true,
        () => false,
      );
      if (taken) break;
      assert.ok(attempt < 3, "the dialog never took the typed path");
      if (await dialogShown()) await app.xWindow("close", "Прикрепить файлы");
      await until("the dialog to close", async () => !(await dialogShown()), 15000);
    }
    assert.deepEqual(await app.execute(chips), ["picked-notes.md"]);
    assert.equal(await app.execute(`return document.querySelector('.composer-notice[role="alert"]')`), null);
  });
});

test(
  "a recording from the mock microphone is uploaded and its transcript lands in the composer",
  async () => {
    await withSignedInWindow("voice", async ({ app }) => {
      await app.execute(`const area = document.querySelector("textarea"); area.focus(); return true;`);
      assert.equal(await clickButton(app, "Голосовой ввод"), true);
      await app.waitFor(`return (document.querySelector('[data-part="recording"]')?.textContent ?? "").includes("0:01")`, 10000);
      assert.equal(await clickButton(app, "Остановить запись"), true);
      const text = await until("the transcript", () =>
        app.execute(`return document.querySelector("textarea").value`).then((v) => (v.includes("Тестовая расшифровка") ? v : "")),
      );
      assert.match(text, /^Тестовая расшифровка: голосовое сообщение, \d+ байт звука\.$/);
    });
  },
);
