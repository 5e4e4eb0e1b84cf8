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
    await tabTo(page, /^Войти$/i, { limit: 6 });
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

  test("Tab runs the skip link, title bar, sidebar and conversation in order, and a long chat list costs one stop", async ({
    page,
    service,
  }) => {
    const token = await service.userToken("tab@example.com");
    for (let i = 1; i <= 30; i++) {
      const answer = await fetch(`${service.origin}/sessions`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: JSON.stringify({ mode: "chat", title: `Stored chat ${i}` }),
      });
      expect(answer.ok).toBe(true);
    }
    await openApp(page, { serviceOrigin: service.origin, host: { files: { user_token: token, machine_token: "mt" } } });
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 15_000 });
    await expect(page.locator(".session-row")).toHaveCount(20);
    // Nothing has the focus after the screen opens, so the first Tab starts at the window's top.

    // One full round of Tab: where each stop is, by the region that holds it.
    const stops: { region: string; name: string }[] = [];
    for (let press = 0; press < 80; press++) {
      await page.keyboard.press("Tab");
      const stop = await page.evaluate(() => {
        const element = document.activeElement as HTMLElement | null;
        if (!element || element === document.body) return null;
        const region = element.closest("header, nav, main, footer.status-bar");
        return {
          region: region?.matches(".status-bar") ? "status" : (region?.tagName.toLowerCase() ?? "outside"),
          name: (element.getAttribute("aria-label") ?? element.innerText ?? "").trim(),
        };
      });
      if (stop === null || (stops.length > 0 && stop.name === stops[0].name && stop.region === stops[0].region)) break;
      stops.push(stop);
    }
    console.log(`Tab stops in one round of the chat screen: ${stops.length}`);
    expect(stops[0]).toEqual({ region: "outside", name: "Перейти к полю сообщения" });
    // The regions come in reading order, each once: no region is left and entered again.
    const order = stops
      .slice(1)
      .map((s) => s.region)
      .filter((region, i, all) => i === 0 || all[i - 1] !== region);
    expect(order).toEqual(["header", "nav", "main"]);
    // Twenty chats in the list are a single stop between the search field and what follows.
    const rows = stops.filter((s) => /^Stored chat \d+$/.test(s.name));
    expect(rows).toHaveLength(1);
    // The composer is the last stop of the main region that the skip link leads to.
    expect(stops.filter((s) => s.region === "main").some((s) => /Сообщение|Message/.test(s.name))).toBe(true);
  });
});
