// What the page shows first, from what the host has stored and what the service says of it.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { FaultProxy } from "../src/conversation/integration/fault-proxy";
import { currentScreen, expect, test } from "./fixtures";
import { hostCallNames, hostRecord, openApp } from "./harness/app";
import { freePort, serviceBinary } from "./harness/service";
import { snap } from "./harness/snap";

/** The reference service on a given port and database, so that it can stop and come back. */
async function serviceOn(port: number, dir: string) {
  const origin = `http://127.0.0.1:${port}`;
  const child = spawn(serviceBinary(), ["--listen", `127.0.0.1:${port}`, "--db", join(dir, "service.db"), "--quiet"], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  let log = "";
  child.stderr!.on("data", (chunk) => (log += chunk));
  const deadline = Date.now() + 15_000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`velkari-service exited with ${child.exitCode}: ${log}`);
    if (
      await fetch(`${origin}/health`).then(
        (r) => r.ok,
        () => false,
      )
    )
      break;
    if (Date.now() > deadline) throw new Error(`velkari-service did not become healthy: ${log}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once("exit", resolve));
    child.kill("SIGTERM");
    const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
    await exited;
    clearTimeout(timer);
  };
  return { origin, stop };
}

/** Signs a user in over HTTP alone, approving the device code as the person in the browser would. */
async function userTokenAt(origin: string, email: string): Promise<string> {
  const { code } = (await (await fetch(`${origin}/auth/device-code`, { method: "POST" })).json()) as { code: string };
  const approval = await fetch(`${origin}/auth/verify`, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ code, email }).toString(),
  });
  if (approval.status !== 200) throw new Error(`approval answered ${approval.status}`);
  const answer = (await (await fetch(`${origin}/auth/device-token?code=${encodeURIComponent(code)}`)).json()) as {
    status: string;
    token?: string;
  };
  if (answer.status !== "approved" || !answer.token) throw new Error(`sign-in ended ${answer.status}`);
  return answer.token;
}

// The page tells the window its background colour as soon as it starts; that report runs beside
// the start-up sequence and has tests of its own, so the sequences below leave it out.
const notBackground = (name: string) => name !== "facility:window_set_background";

test.describe("start-up", () => {
  test("without a stored token shows sign-in and sends nothing to the service", async ({ page, service, serviceRequests }) => {
    await openApp(page, { serviceOrigin: service.origin });
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "login");
    await expect(page.getByRole("button", { name: "Войти" })).toBeVisible();
    // The token is read while its presence is asked for; with none stored the read fails and
    // nothing else is asked.
    expect((await hostCallNames(page)).filter(notBackground)).toEqual(["has_user_token", "read_user_token"]);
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

  test("with the service down at start: keeps the token, waits on the offline screen, and opens the chat by itself when the service comes up", async ({
    page,
    pageLog,
  }) => {
    // A service of the test's own, so that it can be down at start and come back on the same
    // address with the same accounts, as a service restarting after an outage does.
    const dir = mkdtempSync(join(tmpdir(), "velkari-offline-"));
    const port = await freePort();
    let service = await serviceOn(port, dir);
    try {
      const token = await userTokenAt(service.origin, "ada@example.com");
      await service.stop();

      await openApp(page, {
        serviceOrigin: service.origin,
        host: { files: { user_token: token, machine_token: "mt" } },
      });
      await expect(currentScreen(page)).toHaveAttribute("data-screen", "offline");
      await expect(page.getByRole("heading", { name: "Сервис недоступен" })).toBeVisible();
      await expect(page.getByText(service.origin)).toBeVisible();
      // The countdown and the attempt count move while the service stays down.
      await expect(page.locator(".offline-attempts")).toHaveText(/Попыток: [3-9]/, { timeout: 15_000 });
      await expect(page.locator(".offline-next")).toHaveText(/^Следующая попытка через \d+ с$/);
      await snap(page, "offline-ru");
      const record = await hostRecord(page);
      expect(record.files.user_token).toBe(token);
      expect(record.calls.map((c) => c.name)).not.toContain("clear_user_token");
      // Nothing past the token check ran: the daemon is not restarted behind the offline screen.
      expect(record.calls.map((c) => c.name)).not.toContain("start_watchdog");
      await expect(page.locator("body")).not.toContainText(/Load failed|Failed to fetch/);

      service = await serviceOn(port, dir);
      // No click and no reload: the next timed attempt finds the service (at most 30 s away).
      await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 45_000 });
      await expect(page.locator(".empty-name")).toHaveText("ada");
      expect(pageLog.filter((l) => l.startsWith("pageerror"))).toEqual([]);
    } finally {
      await service.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test("a service whose packets vanish is given up after the time limit, and the chat follows when the route returns", async ({
    page,
    service,
  }) => {
    const proxy = await FaultProxy.start(service.origin);
    try {
      const token = await service.userToken("ada@example.com");
      proxy.down("blackhole");
      const started = Date.now();
      await openApp(page, { serviceOrigin: proxy.origin, host: { files: { user_token: token, machine_token: "mt" } } });
      // Nothing fails by itself on a dead route: the loading view stands until the time limit.
      await expect(currentScreen(page)).toHaveAttribute("data-screen", "loading");
      await expect(currentScreen(page)).toHaveAttribute("data-screen", "offline", { timeout: 20_000 });
      expect(Date.now() - started).toBeGreaterThanOrEqual(9_000);
      expect((await hostRecord(page)).files.user_token).toBe(token);
      proxy.up();
      await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 30_000 });
    } finally {
      await proxy.stop();
    }
  });

  test("Retry on the offline screen tries at once, and a 401 there leads to sign-in", async ({ page, service }) => {
    // The token check is answered 500 until the test lets it through to the real service,
    // which refuses the made-up token.
    let broken = true;
    await page.route(`${service.origin}/auth/me`, (route) =>
      broken && route.request().method() === "GET"
        ? route.fulfill({
            status: 500,
            json: { error: "database is locked" },
            headers: { "Access-Control-Allow-Origin": "http://localhost:1420" },
          })
        : route.continue(),
    );
    await openApp(page, { serviceOrigin: service.origin, host: { files: { user_token: "not-a-real-token" } } });
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "offline");
    await expect(page.getByText("database is locked")).toBeVisible();
    // Let the first timed attempts go by, so that the next one is many seconds away.
    await expect(page.locator(".offline-attempts")).toHaveText("Попыток: 4", { timeout: 15_000 });
    broken = false;
    await page.getByRole("button", { name: "Повторить" }).click();
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "login", { timeout: 3000 });
    await expect.poll(async () => (await hostRecord(page)).files.user_token).toBeUndefined();
  });

  test("without a token and the service down, Sign in says the service cannot be reached", async ({ page }) => {
    const origin = `http://127.0.0.1:${await freePort()}`;
    await openApp(page, { serviceOrigin: origin });
    await page.getByRole("button", { name: "Войти" }).click();
    await expect(page.getByRole("alert")).toHaveText(
      `Нет связи с сервисом (${origin}). Проверьте подключение к сети и попробуйте снова.`,
    );
    await snap(page, "login-unreachable");
  });

  test("signed in and paired: restarts the running watchdog and opens the chat", async ({ page, service }) => {
    const token = await service.userToken("ada@example.com");
    await openApp(page, {
      serviceOrigin: service.origin,
      host: { files: { user_token: token, machine_token: "mt-old" }, watchdogRunning: true },
    });
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 15_000 });
    await expect(page.locator(".empty-name")).toHaveText("ada");
    // The chat is shown while the daemon start sequence still runs behind it; each wait of the
    // sequence ends as soon as the host reports what it waits for.
    const sequence = async () => (await hostRecord(page)).calls.map((c) => c.name).filter(notBackground);
    await expect.poll(async () => (await sequence()).length, { timeout: 10_000 }).toBe(10);
    expect(await sequence()).toEqual([
      "has_user_token",
      "read_user_token",
      "has_machine_token",
      "find_demon_binary",
      "check_watchdog_running",
      "stop_watchdog",
      "check_watchdog_running",
      "start_watchdog",
      "check_watchdog_running",
      "check_watchdog_running",
    ]);
    expect((await hostRecord(page)).watchdogRunning).toBe(true);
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
    await page.getByRole("button", { name: "Настройки" }).click();
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "settings");
    await page.getByRole("combobox", { name: "Язык" }).click();
    await page.getByRole("option", { name: "English" }).click();
    // The settings screen follows the language at once.
    await expect(page.getByRole("button", { name: "Back" })).toBeVisible();
    await snap(page, "settings-en");
    await page.getByRole("button", { name: "Back" }).click();
    await expect(page.getByText("How can I help you today?")).toBeVisible();
    await expect(page.getByText(/^Good (morning|afternoon|evening), ada$/)).toBeVisible();
  });
});
