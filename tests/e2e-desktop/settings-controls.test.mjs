// The settings screen's drop-downs in the real window. WebKitGTK draws a native <select> with the
// desktop theme, which in this dark window gave a white box with light-grey text; the app's own
// control must be what the X server shows: dark, with readable text, closed and open, and usable
// from the keyboard. Pictures of the screen in both languages at the smallest and a large window
// size are saved for a person to look at when VELKARI_SCREENSHOTS is set.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
import assert from "node:assert/strict";
import { test } from "node:test";
import { withSignedInWindow } from "./sessions-desktop-support.mjs";
import { regionBrightness, savePicture } from "./x-picture.mjs";

const rectOf = (app, selector) =>
  app.execute(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: r.x, y: r.y, width: r.width, height: r.height };`,
    [selector],
  );

const styleOf = (app, selector) =>
  app.execute(
    `const s = getComputedStyle(document.querySelector(arguments[0]));
     return { background: s.backgroundColor, color: s.color };`,
    [selector],
  );

const key = (app, selector, name) =>
  app.execute(
    `document.querySelector(arguments[0]).dispatchEvent(new KeyboardEvent("keydown", { key: arguments[1], bubbles: true }));
     return true;`,
    [selector, name],
  );

const LANGUAGE = '[data-row="language"] .select-trigger';

test("the settings drop-downs are drawn dark and readable by WebKitGTK, and work from the keyboard", async () => {
  await withSignedInWindow(
    "settings-controls",
    async ({ app }) => {
      await app.windowRect({ x: 0, y: 0, width: 900, height: 600 });
      assert.equal(await app.execute(`document.querySelector('[data-part="sidebar"] [aria-label="Настройки"]').click(); return true;`), true);
      await app.waitFor(`return document.querySelector('[data-screen="settings"]') !== null`);

      await savePicture(app, "desktop-settings-general-ru-900x600");
      // No native control is left for the desktop theme to draw.
      assert.equal(await app.execute(`return document.querySelectorAll("select").length`), 0);
      for (const row of ["theme", "language"]) {
        const trigger = `[data-row="${row}"] .select-trigger`;
        assert.deepEqual(await styleOf(app, trigger), { background: "rgb(26, 26, 26)", color: "rgb(176, 173, 168)" });
        const seen = await regionBrightness(app, await rectOf(app, trigger));
        assert.ok(seen.mean < 0.2, `the ${row} box is drawn light: ${JSON.stringify(seen)}`);
        assert.ok(seen.max > 0.45, `the ${row} box has no readable text: ${JSON.stringify(seen)}`);
      }

      // Open: the list is the page's own, dark, with the current language marked.
      await key(app, LANGUAGE, "ArrowDown");
      await app.waitFor(`return document.querySelector('[role="listbox"]') !== null`);
      assert.equal((await styleOf(app, ".select-list")).background, "rgb(30, 30, 30)");
      assert.equal((await styleOf(app, '.select-option[aria-selected="true"]')).color, "rgb(232, 168, 76)");
      const list = await regionBrightness(app, await rectOf(app, ".select-list"));
      assert.ok(list.mean < 0.2 && list.max > 0.45, `the open list is not dark with readable text: ${JSON.stringify(list)}`);
      await savePicture(app, "desktop-settings-language-open-ru-900x600");

      // The keyboard picks English; the screen follows at once.
      await key(app, LANGUAGE, "ArrowDown");
      await key(app, LANGUAGE, "Enter");
      await app.waitFor(`return document.querySelector(".settings-tab-title")?.textContent === "General"`);
      assert.equal(await app.execute(`return document.querySelector(arguments[0]).textContent`, [LANGUAGE]), "English");
      assert.equal(await app.execute(`return document.querySelector('[role="listbox"]') === null`), true);

      // Pictures of every tab, in both languages, at both sizes.
      for (const [width, height] of [
        [900, 600],
        [1920, 1080],
      ]) {
        await app.windowRect({ x: 0, y: 0, width, height });
        for (const lang of ["en", "ru"]) {
          await app.execute(`document.querySelector(arguments[0]).click(); return true;`, [LANGUAGE]);
          await app.execute(`document.querySelector('.select-option:nth-child(${lang === "ru" ? 1 : 2})').click(); return true;`);
          for (const tab of ["general", "usage", "account"]) {
            await app.execute(`document.querySelector('[data-tab="${tab}"]').click(); return true;`);
            if (tab === "usage") await app.waitFor(`return document.querySelector('[data-quota="window"]') !== null`, 15000);
            await savePicture(app, `desktop-settings-${tab}-${lang}-${width}x${height}`);
          }
          await app.execute(`document.querySelector('[data-tab="general"]').click(); return true;`);
        }
      }
    },
    { screen: "1920x1200x24" },
  );
});
