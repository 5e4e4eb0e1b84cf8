// The settings screen in Chromium against the reference service: every tab, the language switch,
// the usage cards from the service's real figures, the kept switches, and sign-out.
import type { Page } from "@playwright/test";
import { currentScreen, expect, test } from "./fixtures";
import { hostRecord, openApp } from "./harness/app";
import { snap } from "./harness/snap";

async function openSettings(page: Page, origin: string, token: string) {
  await openApp(page, { serviceOrigin: origin, host: { files: { user_token: token, machine_token: "mt" } } });
  await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 15_000 });
  await page.locator('[data-part="sidebar"]').getByRole("button", { name: "Настройки" }).click();
  await expect(currentScreen(page)).toHaveAttribute("data-screen", "settings");
}

const tab = (page: Page, name: string | RegExp) => page.getByRole("tab", { name });

test.describe("settings", () => {
  test("walks the tabs, switches the language and shows the service's usage", async ({ page, service }) => {
    const token = await service.userToken("mira@example.com");
    await openSettings(page, service.origin, token);
    await expect(tab(page, "Основное")).toHaveAttribute("aria-selected", "true");
    await snap(page, "settings-general");

    await page.getByRole("combobox", { name: "Язык" }).click();
    await page.getByRole("option", { name: "English" }).click();
    await expect(page.getByRole("tab")).toHaveText(["General", "Agent & Permissions", "Usage", "Account"]);
    await expect(page.getByRole("heading", { level: 1 })).toHaveText("General");

    await tab(page, "Agent & Permissions").click();
    await expect(page.getByRole("switch", { name: "Keep daemon running" })).toHaveAttribute("aria-checked", "true");
    await snap(page, "settings-agent");

    await tab(page, "Usage").click();
    const window = page.locator('[data-quota="window"]');
    await expect(window).toContainText("Current session");
    await expect(window).toContainText(/\d+(\.\d)?%/);
    await expect(window).toContainText(/Resets in (\d+d \d+h|\d+h \d+min|\d+ min)/);
    await expect(page.locator('[data-quota="weekly"]')).toContainText("Weekly limit");
    // The status bar at the foot has already fetched the figures, so the line dates them at once.
    await expect(page.getByText(/^Last update: (just now|\d+s ago)$/)).toBeVisible();
    await page.getByRole("button", { name: "Refresh" }).click();
    await expect(page.getByText("Last update: just now")).toBeVisible();
    await snap(page, "settings-usage");

    await tab(page, "Account").click();
    await expect(page.locator(".settings-avatar")).toHaveText("M");
    await expect(page.getByText("mira@example.com")).toBeVisible();
    // The deletion control has no action: clicking it changes nothing.
    await page.getByText("Delete account").click();
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "settings");
    await snap(page, "settings-account");

    await page.getByRole("button", { name: "Back" }).click();
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat");
  });

  test("keeps the switches across visits and a restart of the page", async ({ page, service }) => {
    const token = await service.userToken("mira@example.com");
    await openSettings(page, service.origin, token);
    await page.getByRole("switch", { name: "Уведомления" }).click();
    await tab(page, /Агент/).click();
    await page.getByRole("switch", { name: "Демон работает всегда" }).click();
    await page.reload();
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 15_000 });
    await page.locator('[data-part="sidebar"]').getByRole("button", { name: "Настройки" }).click();
    await expect(page.getByRole("switch", { name: "Уведомления" })).toHaveAttribute("aria-checked", "false");
    await tab(page, /Агент/).click();
    await expect(page.getByRole("switch", { name: "Демон работает всегда" })).toHaveAttribute("aria-checked", "false");
  });

  test("with the daemon not kept, the title bar's close stops it before closing", async ({ page, service }) => {
    const token = await service.userToken("mira@example.com");
    await openSettings(page, service.origin, token);
    await tab(page, /Агент/).click();
    await page.getByRole("switch", { name: "Демон работает всегда" }).click();
    await page.getByRole("button", { name: "Закрыть" }).click();
    // The close reaches the page as the host's before-close event; the daemon is stopped while the
    // host waits, and the window counts as closed only afterwards.
    await expect
      .poll(async () => {
        const record = await hostRecord(page);
        return {
          last: record.calls.map((c) => c.name).slice(-2),
          closed: record.closed ?? false,
          running: record.watchdogRunning,
        };
      })
      .toEqual({ last: ["facility:window_close", "stop_watchdog"], closed: true, running: false });
  });

  for (const place of ["settings", "sidebar"] as const) {
    test(`signs out from the ${place} back to the sign-in screen with nothing of the account left`, async ({ page, service }) => {
      const token = await service.userToken("mira@example.com");
      const sockets: { closed: boolean }[] = [];
      page.on("websocket", (socket) => {
        const entry = { closed: false };
        sockets.push(entry);
        socket.on("close", () => (entry.closed = true));
      });
      await openSettings(page, service.origin, token);
      if (place === "settings") {
        await tab(page, "Аккаунт").click();
        await page.getByRole("button", { name: "Выйти" }).click();
      } else {
        await page.getByRole("button", { name: "Назад" }).click();
        await page.locator('[data-part="sidebar"]').getByRole("button", { name: "Выйти" }).click();
      }
      // Nothing happens until the question is answered.
      await expect(currentScreen(page)).not.toHaveAttribute("data-screen", "login");
      await page.getByRole("alertdialog", { name: "Выйти из аккаунта?" }).getByRole("button", { name: "Выйти" }).click();
      await expect(currentScreen(page)).toHaveAttribute("data-screen", "login");
      const record = await hostRecord(page);
      expect(record.files.user_token).toBeUndefined();
      expect(record.files.machine_token).toBe("mt");
      expect(await page.evaluate(() => (window as { __velkari_userToken?: unknown }).__velkari_userToken)).toBeUndefined();
      await expect(page.getByText("mira@example.com")).toHaveCount(0);
      await expect.poll(() => sockets.length > 0 && sockets.every((s) => s.closed)).toBe(true);
    });
  }
});
