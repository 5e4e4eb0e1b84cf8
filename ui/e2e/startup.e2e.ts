// What the page shows first, from what the host has stored and what the service says of it.
import { currentScreen, expect, test } from "./fixtures";
import { hostCallNames, hostRecord, openApp } from "./harness/app";
import { freePort } from "./harness/service";
import { snap } from "./harness/snap";

test.describe("start-up", () => {
  test("without a stored token shows sign-in and sends nothing to the service", async ({ page, service, serviceRequests }) => {
    await openApp(page, { serviceOrigin: service.origin });
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "login");
    await expect(page.getByRole("button", { name: "Sign in" })).toBeVisible();
    expect(await hostCallNames(page)).toEqual(["has_user_token"]);
    expect(serviceRequests).toEqual([]);
    await snap(page, "login-idle");
  });

  test("deletes a token that the service refuses", async ({ page, service, serviceRequests }) => {
    await openApp(page, { serviceOrigin: service.origin, host: { files: { user_token: "not-a-real-token" } } });
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "login");
    await expect.poll(async () => (await hostRecord(page)).files.user_token).toBeUndefined();
    expect(serviceRequests.map((r) => `${r.method} ${r.path} ${r.headers.authorization}`)).toEqual([
      "GET /auth/me Bearer not-a-real-token",
    ]);
  });

  test("keeps the token when the service cannot be reached", async ({ page, pageLog }) => {
    // Nothing listens on a port that was free a moment ago.
    const origin = `http://127.0.0.1:${await freePort()}`;
    await openApp(page, { serviceOrigin: origin, host: { files: { user_token: "tok-kept" } } });
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "login");
    const record = await hostRecord(page);
    expect(record.files.user_token).toBe("tok-kept");
    expect(record.calls.map((c) => c.name)).toEqual(["has_user_token", "read_user_token"]);
    expect(pageLog.filter((l) => l.startsWith("pageerror"))).toEqual([]);
  });

  test("signed in and paired: restarts the running watchdog and opens the chat", async ({ page, service }) => {
    const token = await service.userToken("ada@example.com");
    await openApp(page, {
      serviceOrigin: service.origin,
      host: { files: { user_token: token, machine_token: "mt-old" }, watchdogRunning: true },
    });
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 15_000 });
    await expect(page.locator(".empty-name")).toHaveText("ada");
    // The chat is shown while the daemon start sequence still runs behind it.
    await expect.poll(async () => (await hostRecord(page)).calls.length, { timeout: 10_000 }).toBe(8);
    const calls = (await hostRecord(page)).calls;
    expect(calls.map((c) => c.name)).toEqual([
      "has_user_token",
      "read_user_token",
      "has_machine_token",
      "find_demon_binary",
      "check_watchdog_running",
      "stop_watchdog",
      "start_watchdog",
      "check_watchdog_running",
    ]);
    const at = (i: number) => calls[i].at;
    expect(at(6) - at(5)).toBeGreaterThanOrEqual(1990);
    expect(at(7) - at(6)).toBeGreaterThanOrEqual(1490);
    await snap(page, "chat-placeholder");
  });

  test("signed in but not paired shows the setup screen", async ({ page, service }) => {
    const token = await service.userToken("ada@example.com");
    // The claim is held back, so the real service keeps answering "pending" to every status request.
    let statusRequests = 0;
    page.on("request", (r) => {
      if (r.method() === "GET" && r.url().includes("/machines/pair/status")) statusRequests++;
    });
    await page.route(`${service.origin}/machines/pair/claim`, (route) =>
      route.request().method() === "OPTIONS"
        ? route.continue()
        : route.fulfill({
            status: 200,
            json: { ok: true },
            headers: { "Access-Control-Allow-Origin": "http://localhost:1420" },
          }),
    );
    await openApp(page, { serviceOrigin: service.origin, host: { files: { user_token: token } } });
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "setup");
    await expect(page.locator('.setup-step[data-state="current"]')).toHaveAttribute("data-step", "polling");
    await snap(page, "setup-polling");
    await expect(page.getByRole("alert")).toHaveText("Pairing failed: pending", { timeout: 20_000 });
    expect(statusRequests).toBe(21);
    expect((await hostRecord(page)).files.machine_token).toBeUndefined();
    await snap(page, "setup-failed");
  });

  test("pairs from the setup screen and opens the chat", async ({ page, service }) => {
    const token = await service.userToken("ada@example.com");
    await openApp(page, { serviceOrigin: service.origin, host: { files: { user_token: token } } });
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 20_000 });
    const record = await hostRecord(page);
    expect(record.files.machine_token).toMatch(/\S{16,}/);
    expect(record.watchdogRunning).toBe(true);
  });

  test("switching the language to English redraws the screens in English", async ({ page, service }) => {
    const token = await service.userToken("ada@example.com");
    await openApp(page, { serviceOrigin: service.origin, host: { files: { user_token: token, machine_token: "mt" } } });
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 15_000 });
    await expect(page.getByText("Чем могу помочь?")).toBeVisible();
    await page.getByRole("button", { name: "Settings" }).click();
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "settings");
    await page.getByRole("combobox", { name: "Язык" }).selectOption("en");
    // The settings screen follows the language at once.
    await expect(page.getByRole("button", { name: "Back" })).toBeVisible();
    await snap(page, "settings-en");
    await page.getByRole("button", { name: "Back" }).click();
    await expect(page.getByText("How can I help you today?")).toBeVisible();
    await expect(page.getByText(/^Good (morning|afternoon|evening), ada$/)).toBeVisible();
  });
});
