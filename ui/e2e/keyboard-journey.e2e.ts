// A whole session with the keyboard alone, as a user who cannot use a pointer has it: sign in,
// send a message, approve the agent's request, open the settings and switch the language. Every
// control is reached with Tab (or the arrows inside a list) from where the previous step left
// the focus, so a control that cannot take the focus, or a Tab order that loses it, fails here.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { currentScreen, expect, test } from "./fixtures";
import { hostRecord, openApp, openedUrls } from "./harness/app";
import { startDaemon, type Daemon } from "./tools-daemon";

let daemon: Daemon | null = null;

test.afterEach(async () => {
  await daemon?.stop();
  daemon = null;
});

/** The focused element's accessible name as a screen reader would start reading it. */
function focusedName(page: Page): Promise<string> {
  return page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    if (!element || element === document.body) return "";
    return (element.getAttribute("aria-label") ?? element.innerText ?? "").trim();
  });
}

/**
 * Presses Tab (or Shift+Tab) until the focus is on a control whose name matches, and fails when
 * it is not reached within `limit` presses: the count is the user's cost of getting there.
 */
async function tabTo(page: Page, name: RegExp, { backwards = false, limit = 25 } = {}): Promise<number> {
  const seen: string[] = [];
  for (let presses = 1; presses <= limit; presses++) {
    await page.keyboard.press(backwards ? "Shift+Tab" : "Tab");
    const now = await focusedName(page);
    if (name.test(now)) return presses;
    seen.push(now);
  }
  throw new Error(`${name} not reached in ${limit} presses; the focus went: ${seen.join(" → ")}`);
}

test.describe("keyboard only", () => {
  test("signs in, sends a message, approves a request, opens settings and switches the language", async ({ page, service }) => {
    // Sign in: the button is the first control after the window's own.
    await openApp(page, { serviceOrigin: service.origin });
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "login");
    await tabTo(page, /^sign in$/i, { limit: 6 });
    await page.keyboard.press("Enter");
    await expect.poll(() => openedUrls(page)).toHaveLength(1);
    await service.approve((await openedUrls(page))[0], "kay@example.com");
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 20_000 });

    // The computer this sign-in paired runs a real daemon, so that Code mode has an agent.
    const machineToken = (await hostRecord(page)).files.machine_token!;
    daemon = await startDaemon(service, machineToken);

    // The skip link is the first stop and leads straight to the composer.
    await page.locator("body").focus();
    await tabTo(page, /^Перейти к полю сообщения$/, { limit: 1 });
    await page.keyboard.press("Enter");
    const composer = page.getByRole("textbox", { name: /Сообщение|Message/ });
    await expect(composer).toBeFocused();
    await page.keyboard.type("Hello from the keyboard");
    await page.keyboard.press("Enter");
    const answers = page.locator("[data-part=message-column] .message-assistant:not([data-streaming])");
    await expect(answers).toHaveCount(1, { timeout: 20_000 });
    await expect(answers.first()).toContainText("Hello from the keyboard");

    // Code mode on this computer: the device in the sidebar, the mode switch, the folder.
    const project = mkdtempSync(join(tmpdir(), "velkari-keyboard-"));
    try {
      await page.evaluate((path) => {
        const bridge = window.webkit!.messageHandlers!.velkari!;
        const inner = bridge.postMessage.bind(bridge);
        bridge.postMessage = async (message: unknown) =>
          (message as { facility?: string }).facility === "open_dialog" ? JSON.stringify([path]) : inner(message);
      }, project);
      await expect(page.locator("[data-part=sidebar] .device-dot[data-online=true]").nth(1)).toBeAttached({ timeout: 20_000 });
      await tabTo(page, /^Desktop \(/, { backwards: true, limit: 40 });
      await page.keyboard.press("Enter");
      await tabTo(page, /^Code$/, { limit: 40 });
      await page.keyboard.press("Enter");
      await tabTo(page, /^Выбрать папку$/, { limit: 10 });
      await page.keyboard.press("Enter");
      await expect(page.locator(".project-strip")).toContainText(project, { timeout: 15_000 });

      // The request arrives while the user is in the composer; it is announced at once, and its
      // buttons are the stops just before the composer.
      await composer.focus();
      await page.keyboard.type("bash echo approved-by-keyboard");
      await page.keyboard.press("Enter");
      await expect(page.getByTestId("permission-bar")).toBeVisible({ timeout: 20_000 });
      await expect(page.locator("[data-part=permission-announcer]")).toContainText("$ echo approved-by-keyboard");
      await page.waitForTimeout(600);
      await tabTo(page, /^Разрешить$/, { backwards: true, limit: 6 });
      await page.keyboard.press("Enter");
      await expect(page.locator(".tool-card[data-tool=bash]")).toHaveAttribute("data-status", "success", { timeout: 20_000 });
    } finally {
      rmSync(project, { recursive: true, force: true });
    }

    // Settings from the sidebar's gear, then the language list with the arrows.
    await tabTo(page, /^Настройки$/, { backwards: true, limit: 40 });
    await page.keyboard.press("Enter");
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "settings");
    await tabTo(page, /^Язык|Русский$/, { limit: 20 });
    await page.keyboard.press("Enter");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("General");
    await tabTo(page, /^Back$/, { backwards: true, limit: 20 });
    await page.keyboard.press("Enter");
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat");
    await expect(page.getByRole("textbox", { name: "Message..." })).toBeVisible();
  });
});
