// The look that the stylesheet promises, checked where a person would notice it going wrong.
import { expect, test } from "./fixtures";
import { openApp } from "./harness/app";
import { freePort } from "./harness/service";

async function openSignIn(page: import("@playwright/test").Page) {
  // The sign-in screen needs no service: nothing is stored, so nothing is asked.
  await openApp(page, { serviceOrigin: `http://127.0.0.1:${await freePort()}`, host: {} });
  await expect(page.getByRole("button", { name: "Войти" })).toBeVisible();
}

const ringOf = (page: import("@playwright/test").Page) =>
  page.getByRole("button", { name: "Войти" }).evaluate((el) => getComputedStyle(el).boxShadow);

test.describe("theme", () => {
  test("a button shows the 2 px amber ring on keyboard focus, not on a mouse press", async ({ page }) => {
    await openSignIn(page);
    const button = page.getByRole("button", { name: "Войти" });
    // The window's title bar buttons come first in the tab order, as on every screen.
    for (let presses = 0; presses < 6 && !(await button.evaluate((el) => el === document.activeElement)); presses++) {
      await page.keyboard.press("Tab");
    }
    expect(await button.evaluate((el) => el === document.activeElement)).toBe(true);
    // Changes animate over 200 ms, so the style is polled until it has settled.
    await expect.poll(() => ringOf(page)).toContain("rgb(255, 184, 77) 0px 0px 0px 2px");

    await button.evaluate((el) => (el as HTMLElement).blur());
    const box = (await button.boundingBox())!;
    // Press on the button and release away from it: focus from the mouse, but no click.
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(5, 5);
    await page.mouse.up();
    expect(await button.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.waitForTimeout(300);
    expect(await ringOf(page)).not.toContain("0px 0px 0px 2px");
  });

  test("in a window too small for the card, the screen scrolls inside and the page never does", async ({ page }) => {
    await page.setViewportSize({ width: 420, height: 200 });
    await openSignIn(page);
    const sizes = await page.evaluate(() => {
      const pane = document.querySelector(".login-screen")!;
      const root = document.scrollingElement!;
      return { root: [root.scrollHeight, root.clientHeight], pane: [pane.scrollHeight, pane.clientHeight] };
    });
    expect(sizes.root[0]).toBe(sizes.root[1]);
    expect(sizes.pane[0]).toBeGreaterThan(sizes.pane[1]);
    // Over the screen, below the window's title bar, which does not scroll.
    await page.mouse.move(210, 120);
    await page.mouse.wheel(0, 400);
    await expect.poll(() => page.evaluate(() => document.querySelector(".login-screen")!.scrollTop)).toBeGreaterThan(0);
    expect(await page.evaluate(() => document.scrollingElement!.scrollTop)).toBe(0);
  });
});
