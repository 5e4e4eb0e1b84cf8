// Signing in through the service's verify page, as a person does in the system browser.
import { currentScreen, expect, test } from "./fixtures";
import { hostRecord, openApp, openedUrls } from "./harness/app";
import { snap } from "./harness/snap";

test.describe("sign-in", () => {
  test("approving in the browser stores the token, pairs the computer, starts the daemon and opens the chat", async ({
    page,
    service,
    serviceRequests,
  }) => {
    await openApp(page, { serviceOrigin: service.origin, host: { files: { machine_token: "mt-old" } } });
    await page.getByRole("button", { name: "Войти" }).click();
    await expect(page.getByText("Ожидание подтверждения...")).toBeVisible();
    await expect.poll(() => openedUrls(page)).toHaveLength(1);
    await snap(page, "login-waiting");
    const [verifyUrl] = await openedUrls(page);
    expect(verifyUrl.startsWith(`${service.origin}/auth/verify?code=`)).toBe(true);

    await service.approve(verifyUrl, "grace@example.com");
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 20_000 });

    const record = await hostRecord(page);
    const token = record.calls.find((c) => c.name === "write_user_token")!.args.token as string;
    expect(record.files.user_token).toBe(token);
    // A sign-in pairs anew, replacing the machine token stored before.
    expect(record.files.machine_token).not.toBe("mt-old");
    expect(record.files.machine_token).toBeTruthy();
    // After the start-up's look for a stored token (has_user_token, read_user_token), leaving out
    // the page's report of its background colour to the window, which runs beside the sequence:
    const names = record.calls.map((c) => c.name).filter((name) => name !== "facility:window_set_background");
    expect(names.slice(2)).toEqual([
      "facility:open_url",
      "write_user_token",
      "get_device_id",
      "write_machine_token",
      "find_demon_binary",
      "check_watchdog_running",
      "start_watchdog",
      // The new daemon is up at the first look; the last check gives the sequence's result.
      "check_watchdog_running",
      "check_watchdog_running",
    ]);
    expect(record.watchdogRunning).toBe(true);

    const paths = serviceRequests.map((r) => `${r.method} ${r.path.replace(/\?.*/, "")}`);
    expect(paths[0]).toBe("POST /auth/device-code");
    // The chat screen asks for its own data once it is shown; the pairing came before it.
    expect(paths.filter((p) => p.includes("/machines/pair/")).map((p) => p.split(" ")[1])).toEqual([
      "/machines/pair/init",
      "/machines/pair/claim",
      "/machines/pair/status",
    ]);
    const byPath = (p: string) => serviceRequests.find((r) => r.path.startsWith(p))!;
    expect(byPath("/machines/pair/init").headers.authorization).toBeUndefined();
    expect(byPath("/machines/pair/status").headers.authorization).toBeUndefined();
    expect(byPath("/machines/pair/claim").headers.authorization).toBe(`Bearer ${token}`);
    expect(byPath("/auth/device-token").headers.authorization).toBeUndefined();

    // The account now knows this computer under the platform's name.
    const me = await fetch(`${service.origin}/auth/me`, { headers: { Authorization: `Bearer ${token}` } });
    expect((await me.json()).user.email).toBe("grace@example.com");
  });

  test("Cancel, then Sign in again, asks for a new code and opens the browser again", async ({ page, service }) => {
    await openApp(page, { serviceOrigin: service.origin });
    await page.getByRole("button", { name: "Войти" }).click();
    await expect.poll(() => openedUrls(page)).toHaveLength(1);
    await page.getByRole("button", { name: "Отмена" }).click();
    await expect(page.getByRole("button", { name: "Войти" })).toBeVisible();
    await page.getByRole("button", { name: "Войти" }).click();
    await expect.poll(() => openedUrls(page)).toHaveLength(2);
    const [first, second] = await openedUrls(page);
    expect(second).not.toBe(first);

    // Approving the abandoned code changes nothing; approving the new one signs in.
    await service.approve(first, "old@example.com");
    await page.waitForTimeout(2500);
    expect((await hostRecord(page)).files.user_token).toBeUndefined();
    await service.approve(second, "new@example.com");
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 20_000 });
    await expect(page.locator(".empty-name")).toHaveText("new");
  });

  test.describe("with codes that live one second", () => {
    test.use({ serviceArgs: ["--code-lifetime", "1"] });

    test("an expired code ends in an alert, and Try again leads back to Sign in", async ({ page, service }) => {
      await openApp(page, { serviceOrigin: service.origin });
      await page.getByRole("button", { name: "Войти" }).click();
      await expect(page.getByRole("alert")).toHaveText("Время входа истекло", { timeout: 10_000 });
      await snap(page, "login-error");
      await page.getByRole("button", { name: "Попробовать снова" }).click();
      await expect(page.getByRole("button", { name: "Войти" })).toBeVisible();
      expect((await hostRecord(page)).files.user_token).toBeUndefined();
    });
  });
});
