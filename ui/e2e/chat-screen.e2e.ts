// The chat screen end to end: the built page in Chromium with the in-page host stand-in, talking
// to the real reference service (and, for Code mode, the real reference daemon paired with the
// same account) over real sockets.
import { dirname, join } from "node:path";
import type { Page } from "@playwright/test";
import { currentScreen, expect, test } from "./fixtures";
import { hostRecord, openApp } from "./harness/app";
import { serviceBinary, type Service } from "./harness/service";
import { snap } from "./harness/snap";
import { pairMachine, startDaemon, type Daemon } from "../src/conversation/integration/reference-parts";

const EMAIL = "ada@example.com";

// The daemon is built beside the service; the suite is handed the service's path only.
process.env.VELKARI_DAEMON_BIN ??= join(dirname(serviceBinary()), "..", "daemon", "velkari");

async function openSignedIn(page: Page, service: Service, token?: string) {
  const userToken = token ?? (await service.userToken(EMAIL));
  await openApp(page, {
    serviceOrigin: service.origin,
    host: { files: { user_token: userToken, machine_token: "mt-local" }, watchdogRunning: true },
  });
  await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 15_000 });
  return userToken;
}

const composer = (page: Page) => page.getByRole("textbox");
const stopButton = (page: Page) => page.getByRole("button", { name: "Остановить" });
const answers = (page: Page) => page.locator("[data-part=message-column] [data-role=assistant]");
const streamingAnswer = (page: Page) => page.locator("[data-role=assistant][data-streaming=true]");

async function send(page: Page, text: string) {
  await composer(page).fill(text);
  await composer(page).press("Enter");
}

/** Makes the host stand-in's folder dialog answer with this folder, as the native dialog does. */
async function answerFolderDialog(page: Page, folder: string) {
  await page.evaluate((path) => {
    const handler = window.webkit!.messageHandlers!.velkari!;
    const original = handler.postMessage.bind(handler);
    handler.postMessage = async (message: unknown) => {
      const { facility, args } = message as { facility?: string; args?: Record<string, unknown> };
      if (facility !== "open_dialog") return original(message);
      window.__velkariHost!.calls.push({ name: "facility:open_dialog", args: args ?? {}, at: performance.now() });
      return JSON.stringify([path]);
    };
  }, folder);
}

async function serviceJson<T>(service: Service, token: string, path: string): Promise<T> {
  const answer = await fetch(`${service.origin}${path}`, { headers: { Authorization: `Bearer ${token}` } });
  return (await answer.json()) as T;
}

test.describe("chat screen, Chat mode", () => {
  test("streams an answer from the cloud model and stores the turn", async ({ page, service }) => {
    const token = await openSignedIn(page, service);
    await expect(page.getByText("Velkari", { exact: true })).toBeVisible();
    await expect(page.locator("[data-part=empty-state]")).toContainText("ada");
    await expect(page.locator("[data-part=status-bar]")).toContainText("Агент готов");
    await snap(page, "chat-empty");

    await send(page, "Hello there, tell me something");
    await expect(composer(page)).toHaveValue("");
    // The answer is drawn while it streams, then settles as a finished message.
    await expect(streamingAnswer(page)).toBeVisible();
    await expect(stopButton(page)).toBeHidden({ timeout: 20_000 });
    await expect(answers(page).last()).toContainText("Hello there, tell me something");
    await snap(page, "chat-conversation");

    await expect
      .poll(async () => {
        const { sessions } = await serviceJson<{ sessions: { id: string; mode: string }[] }>(service, token, "/sessions");
        if (sessions.length !== 1) return [];
        const { messages } = await serviceJson<{ messages: { role: string }[] }>(
          service,
          token,
          `/sessions/${sessions[0].id}/messages`,
        );
        return [sessions[0].mode, ...messages.map((m) => m.role)];
      })
      .toEqual(["cloud", "user", "assistant"]);
  });

  test("saving to a file where the host has no save dialog copies the chat and says so", async ({ page, context, service }) => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await openSignedIn(page, service);
    await send(page, "Hello there, tell me something");
    await expect(stopButton(page)).toBeHidden({ timeout: 20_000 });

    // The stand-in host, like a host built before the dialog, offers no save facility.
    await page.getByRole("button", { name: "Действия с чатом" }).click();
    await page.getByRole("menuitem", { name: "Сохранить в файл…" }).click();
    await expect(page.locator(".composer-notice")).toHaveText(
      "Здесь нет окна сохранения, поэтому чат скопирован в буфер обмена как Markdown.",
    );
    await expect(page.locator(".composer-notice")).toHaveAttribute("data-tone", "info");
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    // The copy is written in the interface's language, like everything else the window says.
    expect(copied).toMatch(/^## Пользователь\n\nHello there, tell me something\n\n## Ассистент\n/);
  });

  test("Stop keeps what came, and the next message goes out at once", async ({ page, service }) => {
    await openSignedIn(page, service);
    await send(page, "slow answer please");
    await expect(streamingAnswer(page)).toContainText("slow", { timeout: 10_000 });
    await stopButton(page).click();
    await expect(stopButton(page)).toBeHidden();
    await expect(streamingAnswer(page)).toHaveCount(0);
    const kept = await answers(page).last().textContent();
    expect(kept?.length ?? 0).toBeGreaterThan(0);
    // Nothing more arrives for the stopped answer.
    await page.waitForTimeout(600);
    expect(await answers(page).last().textContent()).toBe(kept);

    await send(page, "and now a short one");
    await expect(composer(page)).toHaveValue("");
    await expect(page.locator("[data-role=user]")).toHaveCount(2);
  });

  test("Escape stops a streaming answer", async ({ page, service }) => {
    await openSignedIn(page, service);
    await send(page, "slow answer please");
    await expect(stopButton(page)).toBeVisible();
    await composer(page).press("Escape");
    await expect(stopButton(page)).toBeHidden();
  });

  test("the mode switch moves between the greeting and the project pick", async ({ page, service }) => {
    await openSignedIn(page, service);
    await page.getByRole("button", { name: "Code", exact: true }).click();
    await expect(page.getByRole("heading", { name: "Откройте проект" })).toBeVisible();
    await expect(composer(page)).toHaveAttribute("placeholder", "Сначала выберите папку или переключитесь на Чат...");
    await page.getByRole("button", { name: "Чат", exact: true }).click();
    await expect(page.locator(".empty-greeting")).toContainText("ada");
  });

  test("model and effort choices persist across a reload and reach the service", async ({ page, service }) => {
    const token = await openSignedIn(page, service);
    await page.getByRole("button", { name: /Sonnet 4\.6/ }).click();
    await page.getByRole("option", { name: /Opus 4\.6/ }).click();
    await page.getByRole("switch").click();
    await page.getByRole("button", { name: "Code", exact: true }).click();
    await page.getByRole("button", { name: /усилие/ }).click();
    await page.getByRole("option", { name: /Выс/ }).click();
    await expect(page.getByRole("button", { name: /усилие/ })).toHaveAttribute("title", "Усилие: Глубоко");
    await expect
      .poll(
        async () =>
          (await serviceJson<{ preferences: Record<string, unknown> }>(service, token, "/auth/preferences")).preferences,
      )
      .toMatchObject({ model: "claude-opus-4-6", thinking: false, effort: "high" });

    await page.reload();
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 15_000 });
    await expect(page.getByRole("button", { name: /Opus 4\.6/ })).toBeVisible();
    await expect(page.getByRole("switch")).toHaveAttribute("aria-checked", "false");
    await page.getByRole("button", { name: "Code", exact: true }).click();
    await expect(page.getByRole("button", { name: /усилие/ })).toHaveAttribute("title", "Усилие: Глубоко");
  });

  test("a fresh browser takes the choices from the service", async ({ page, service }) => {
    const token = await service.userToken(EMAIL);
    await fetch(`${service.origin}/auth/preferences`, {
      method: "PUT",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify({ model: "claude-haiku-4-5", effort: "max" }),
    });
    await openSignedIn(page, service, token);
    await expect(page.getByRole("button", { name: /Haiku 4\.5/ })).toBeVisible();
    // Haiku does not think, so the switch is not offered.
    await expect(page.getByRole("switch")).toHaveCount(0);
    expect(await page.evaluate(() => [localStorage.getItem("velkari_model"), localStorage.getItem("velkari_effort")])).toEqual([
      "claude-haiku-4-5",
      "max",
    ]);
  });
});

test.describe("chat screen, Code mode", () => {
  let daemon: Daemon | null = null;

  test.afterEach(async () => {
    await daemon?.stop();
    daemon = null;
  });

  async function openWithDaemon(page: Page, service: Service) {
    const token = await service.userToken(EMAIL);
    daemon = await startDaemon(service.origin, await pairMachine(service.origin, token, "desk"));
    await openSignedIn(page, service, token);
    await expect(page.locator("[data-part=status-bar]")).toContainText("1 устройство", { timeout: 15_000 });
    await page.getByRole("button", { name: "Code", exact: true }).click();
    await answerFolderDialog(page, daemon.projectFolder);
    return daemon;
  }

  test("a first message asks for the folder, waits for the session and gets a streamed answer", async ({ page, service }) => {
    const { projectFolder } = await openWithDaemon(page, service);
    await send(page, "list");
    await expect(page.locator("[data-part=status-bar] [data-part=project]")).toHaveText("project");
    await expect(page.locator("[data-role=user]")).toHaveText(/list/, { timeout: 10_000 });
    await expect(stopButton(page)).toBeHidden({ timeout: 20_000 });
    await expect(answers(page).last()).toContainText("Done. The result is above.");
    await expect(page.locator(".project-strip")).toHaveText(projectFolder);
    await expect(composer(page)).toHaveValue("");
    const dialogs = (await hostRecord(page)).calls.filter((c) => c.name === "facility:open_dialog");
    expect(dialogs.map((c) => c.args)).toEqual([{ directory: true, multiple: false, title: "Выберите папку проекта" }]);
    // The pending message went out exactly once.
    await page.waitForTimeout(500);
    await expect(page.locator("[data-role=user]")).toHaveCount(1);
    await snap(page, "chat-code-conversation");
  });

  test("Stop ends a long answer and the session takes the next message", async ({ page, service }) => {
    await openWithDaemon(page, service);
    await page.getByRole("button", { name: "Выбрать папку" }).first().click();
    await expect(composer(page)).toHaveAttribute("placeholder", "Сообщение...", { timeout: 10_000 });
    await send(page, "long 100000");
    await expect(streamingAnswer(page)).toBeVisible();
    await expect(streamingAnswer(page)).not.toHaveText("", { timeout: 10_000 });
    await stopButton(page).click();
    await expect(stopButton(page)).toBeHidden();
    await send(page, "list");
    await expect(answers(page).last()).toContainText("Done. The result is above.", { timeout: 20_000 });
  });

  test("YOLO answers requests by itself until it is switched off", async ({ page, service }) => {
    await openWithDaemon(page, service);
    await page.getByRole("button", { name: "Выбрать папку" }).first().click();
    await expect(composer(page)).toHaveAttribute("placeholder", "Сообщение...", { timeout: 10_000 });

    await send(page, "/yolo");
    await expect(page.getByRole("dialog")).toContainText("⚡ Действует в текущем сеансе в папке: project");
    await page.getByRole("button", { name: "Включить YOLO" }).click();
    await expect(page.getByText("⚡ YOLO — введите /yolo, чтобы выключить")).toBeVisible();
    await send(page, "bash echo automatic");
    await expect(answers(page).last()).toContainText("Done. The result is above.", { timeout: 20_000 });
    await expect(page.locator("[data-testid=permission-bar] [data-request]")).toHaveCount(0);

    await send(page, "/yolo");
    await expect(page.getByText("⚡ YOLO — введите /yolo, чтобы выключить")).toBeHidden();
    await send(page, "bash echo asked");
    await expect(page.locator("[data-testid=permission-bar] [data-request]")).toHaveCount(1, { timeout: 20_000 });
  });
});
