// The theme choice in the real window: picking Light repaints the page in the light palette at
// once, as the X server shows it, and System draws whatever the desktop's colour-scheme
// preference says and follows a change of it. Pictures of the light screens are saved for a person
// to look at when VELKARI_SCREENSHOTS is set.
//
// Needs VELKARI_DESKTOP_BINARY (an automation build) and VELKARI_SERVICE_BIN; CTest sets both.
import assert from "node:assert/strict";
import { test } from "node:test";
import { withSignedInWindow } from "./sessions-desktop-support.mjs";
import { regionBrightness, savePicture } from "./x-picture.mjs";

const THEME = '[data-row="theme"] .select-trigger';

const pickTheme = async (app, label) => {
  await app.execute(
    `document.querySelector(arguments[0]).click(); return true;`,
    [THEME],
  );
  await app.waitFor(
    `return document.querySelector('[role="listbox"]') !== null`,
  );
  await app.execute(
    `[...document.querySelectorAll(".select-option")].find((o) => o.textContent === arguments[0]).click(); return true;`,
    [label],
  );
};

const pageState = (app) =>
  app.execute(`return {
    theme: document.documentElement.dataset.theme,
    background: getComputedStyle(document.body).backgroundColor,
    prefersDark: matchMedia("(prefers-color-scheme: dark)").matches,
  }`);

test("Light repaints the window at once and System draws the desktop's preference", async () => {
  await withSignedInWindow(
    "theme-switch",
    async ({ app }) => {
      await app.windowRect({ x: 0, y: 0, width: 1200, height: 800 });
      const dark = await pageState(app);
      assert.equal(dark.theme, "dark");
      await savePicture(app, "desktop-theme-chat-dark");

      await app.execute(
        `document.querySelector('[data-part="sidebar"] [aria-label="Настройки"]').click(); return true;`,
      );
      await app.waitFor(
        `return document.querySelector('[data-screen="settings"]') !== null`,
      );
      await pickTheme(app, "Светлая");
      await app.waitFor(
        `return document.documentElement.dataset.theme === "light"`,
      );
      const light = await pageState(app);
      assert.equal(light.background, "rgb(250, 249, 247)");
      assert.notEqual(light.background, dark.background);
      const seen = await regionBrightness(app, {
        x: 0,
        y: 0,
        width: 1200,
        height: 800,
      });
      assert.ok(
        seen.mean > 0.75,
        `the light window is not drawn light: ${JSON.stringify(seen)}`,
      );
      await savePicture(app, "desktop-theme-settings-light");

      // Back to the conversation screen: the sidebar, title bar and composer in the light palette.
      await app.execute(
        `document.querySelector(".settings-back").click(); return true;`,
      );
      await app.waitFor(
        `return document.querySelector('[data-screen="chat"]') !== null`,
      );
      await savePicture(app, "desktop-theme-chat-light");

      await app.execute(
        `document.querySelector('[data-part="sidebar"] [aria-label="Настройки"]').click(); return true;`,
      );
      await app.waitFor(
        `return document.querySelector('[data-screen="settings"]') !== null`,
      );
      await pickTheme(app, "Как в системе");
      const system = await pageState(app);
      assert.equal(system.theme, system.prefersDark ? "dark" : "light");
    },
    { screen: "1600x1000x24" },
  );
});
