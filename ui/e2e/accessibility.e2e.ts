// Every screen and state a user reaches, checked by the axe-core engine in the real browser
// against the real service (and, for Code mode, the real daemon): none may carry a serious or
// critical accessibility violation. Each state is a soft check, so that one run names every
// screen that fails rather than only the first.
import type { Page } from "@playwright/test";
import { currentScreen, expect, test } from "./fixtures";
import { openApp, openedUrls } from "./harness/app";
import { describeFindings, seriousViolations } from "./harness/axe";
import type { Service } from "./harness/service";
import { openCodeSession, send } from "./code-session";
import type { Daemon } from "./tools-daemon";

let daemon: Daemon | null = null;

test.afterEach(async () => {
  await daemon?.stop();
  daemon = null;
});

/** Runs the engine on the page as it stands and records the state's findings as a soft check. */
async function check(page: Page, state: string) {
  // Transitions and fades settle first, so that colours are measured as the user sees them: the
  // architecture diagram shows its groups and boxes one after another, then fades its arrows in.
  await expect(page.locator("[data-arch-node]:not([data-shown=true]), [data-arch-group]:not([data-shown=true])")).toHaveCount(0);
  await page.waitForTimeout(700);
  const findings = await seriousViolations(page);
  const nodes = findings.reduce((n, f) => n + f.nodes.length, 0);
  // The counts go to the log as well, where a run on an older build can be compared with this one.
  console.log(`axe ${state}: ${findings.length} rules, ${nodes} elements`);
  expect.soft(findings, `${state}:\n${describeFindings(findings)}`).toEqual([]);
  // Each screen is one main region under one top-level heading, whatever else is open over it.
  expect.soft(await page.locator("main").count(), `${state}: main regions`).toBe(1);
  expect.soft(await page.locator("h1").count(), `${state}: first-level headings`).toBe(1);
}

/** Stores a conversation in the service whose one answer is the given Markdown. */
async function storeChat(service: Service, token: string, title: string, answer: string) {
  const post = async (path: string, body: unknown) => {
    const response = await fetch(service.origin + path, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`POST ${path} answered ${response.status}`);
    return response.json() as Promise<{ session: { id: string } }>;
  };
  const { session } = await post("/sessions", { mode: "chat", title });
  await post(`/sessions/${session.id}/messages`, { role: "user", content: { text: "Outline it" } });
  await post(`/sessions/${session.id}/messages`, { role: "assistant", content: { blocks: [{ type: "text", text: answer }] } });
}

async function openSignedIn(page: Page, service: Service, before?: (token: string) => Promise<void>) {
  const token = await service.userToken("ada@example.com");
  await before?.(token);
  await openApp(page, {
    serviceOrigin: service.origin,
    host: { files: { user_token: token, machine_token: "mt-local" }, watchdogRunning: true },
  });
  await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 15_000 });
}

const finishedAnswers = (page: Page) => page.locator("[data-part=message-column] .message-assistant:not([data-streaming])");

async function ask(page: Page, text: string) {
  const before = await finishedAnswers(page).count();
  const input = page.getByRole("textbox", { name: "Сообщение..." });
  await input.fill(text);
  await input.press("Enter");
  await expect(finishedAnswers(page)).toHaveCount(before + 1, { timeout: 20_000 });
}

test.describe("no serious or critical accessibility violation", () => {
  test("sign-in and setup", async ({ page, service }) => {
    await openApp(page, { serviceOrigin: service.origin });
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "login");
    await check(page, "sign-in");
    await page.getByRole("button", { name: "Войти" }).click();
    await expect.poll(() => openedUrls(page)).toHaveLength(1);
    await check(page, "sign-in waiting");

    // Signed in but not yet paired: the claim is held back so that the screen stays on its steps.
    const token = await service.userToken("ada@example.com");
    await page.route(`${service.origin}/machines/pair/claim`, (route) =>
      route.request().method() === "OPTIONS"
        ? route.continue()
        : route.fulfill({ status: 200, json: { ok: true }, headers: { "Access-Control-Allow-Origin": "http://localhost:1420" } }),
    );
    await openApp(page, { serviceOrigin: service.origin, host: { files: { user_token: token } } });
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "setup");
    await check(page, "setup");
  });

  test("Chat mode, its dialogs, the image viewer and settings", async ({ page, service }) => {
    await openSignedIn(page, service);
    await check(page, "chat empty");

    await ask(page, "Show a tool, an image, a question, a mermaid diagram and the architecture");
    const answer = finishedAnswers(page).last();
    await expect(answer.locator(".mermaid-container svg").first()).toBeVisible({ timeout: 20_000 });
    await check(page, "chat with a rich answer");
    // The diagrams carry a name and their content in words: the Mermaid box is a named picture
    // that takes the focus (it scrolls), with its source one press away; the architecture
    // diagram is a named figure with its boxes and arrows as lists.
    const mermaid = answer.getByRole("img", { name: /^Диаграмма: / });
    await mermaid.focus();
    await expect(mermaid).toBeFocused();
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await expect(page.locator(":focus")).toHaveText("Исходный текст диаграммы");
    await page.keyboard.press("Enter");
    await expect(answer.locator(".diagram-source-code")).toContainText("-->");
    const architecture = answer.getByRole("figure", { name: /^Схема архитектуры/ });
    await expect(architecture.getByRole("listitem").first()).toBeAttached();
    await expect(architecture.locator("[data-arch-text] li")).not.toHaveCount(0);

    await answer.getByRole("button", { name: "Созданное изображение" }).click();
    await expect(page.getByRole("dialog")).toBeVisible();
    await check(page, "image viewer");
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog")).toHaveCount(0);

    await page.keyboard.press("Control+Slash");
    await expect(page.getByRole("dialog")).toBeVisible();
    await check(page, "shortcut sheet");
    await page.keyboard.press("Escape");
    await expect(page.getByRole("dialog")).toHaveCount(0);

    await page.locator(".session-delete").first().click({ force: true });
    await expect(page.getByRole("alertdialog")).toBeVisible();
    await check(page, "delete dialog");
    await page.getByRole("alertdialog").getByRole("button", { name: "Отмена" }).click();

    await page.locator(".sidebar-sign-out").click();
    await expect(page.getByRole("alertdialog")).toBeVisible();
    await check(page, "sign-out dialog");
    await page.getByRole("alertdialog").getByRole("button", { name: "Отмена" }).click();

    await page.locator("[data-part=model-selector] .model-button").click();
    await expect(page.getByRole("listbox")).toBeVisible();
    await check(page, "model menu");
    await page.keyboard.press("Escape");

    await page.keyboard.press("Control+Comma");
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "settings");
    const tabs = page.getByRole("tab");
    const count = await tabs.count();
    expect(count).toBeGreaterThanOrEqual(4);
    for (let i = 0; i < count; i++) {
      await tabs.nth(i).click();
      await check(page, `settings tab ${i + 1}`);
    }
  });

  test("an answer's own headings stay below the screen's one first-level heading", async ({ page, service }) => {
    const answer = "# Plan\n\nFirst the outline.\n\n## Steps\n\n- read\n- write\n\n### Detail\n\nDone.";
    await openSignedIn(page, service, (token) => storeChat(service, token, "An outlined answer", answer));
    await page.locator('[data-part="sidebar"] .session-row').filter({ hasText: "An outlined answer" }).click();
    const drawn = finishedAnswers(page).last();
    // Each keeps the size of the level the answer wrote, not that of the element it is drawn as.
    await expect(drawn.getByRole("heading", { level: 2, name: "Plan" })).toHaveCSS("font-size", "18px");
    await expect(drawn.getByRole("heading", { level: 3, name: "Steps" })).toHaveCSS("font-size", "16px");
    await expect(drawn.getByRole("heading", { level: 4, name: "Detail" })).toHaveCSS("font-size", "15px");
    await check(page, "chat with an answer's headings");
  });

  test("Code mode: a tool, a permission request, a question and the automatic-approval dialog", async ({ page, service }) => {
    daemon = await openCodeSession(page, service, {
      email: "grace@example.com",
      deviceId: "0c5e2a14-7b3d-4f6a-9e21-8d4b6c1f3a57",
      daemon: { files: { "notes.txt": "first line\n" } },
    });
    await check(page, "Code mode, session open");

    await send(page, "bash echo hello");
    const bar = page.getByTestId("permission-bar");
    await expect(bar.getByTestId("permission-detail")).toBeVisible({ timeout: 20_000 });
    await check(page, "permission request");
    await bar.getByRole("button", { name: "Разрешить", exact: true }).click();
    await expect(page.locator(".tool-card[data-tool=bash]")).toHaveAttribute("data-status", "success", { timeout: 20_000 });
    await expect(page.locator("[data-part=message-column] [data-streaming=true]")).toHaveCount(0, { timeout: 20_000 });
    await check(page, "tool finished");

    await send(page, "ask Ship the release today?");
    await expect(bar).toBeVisible({ timeout: 20_000 });
    await check(page, "question");
    await bar.getByRole("button").first().click();
    await expect(page.locator("[data-part=message-column] [data-streaming=true]")).toHaveCount(0, { timeout: 20_000 });

    await send(page, "/yolo");
    await expect(page.getByRole("dialog")).toBeVisible();
    await check(page, "automatic-approval dialog");
  });

  test("the light theme: chat with a rich answer, and settings", async ({ page, service }) => {
    await page.addInitScript(() => localStorage.setItem("velkari.theme", "light"));
    await openSignedIn(page, service);
    await expect(page.locator("html")).toHaveClass(/\blight\b/);
    await check(page, "light: chat empty");
    await ask(page, "Show a tool, an image, a question, a mermaid diagram and the architecture");
    await expect(finishedAnswers(page).last().locator(".mermaid-container svg").first()).toBeVisible({ timeout: 20_000 });
    await check(page, "light: chat with a rich answer");
    await page.keyboard.press("Control+Comma");
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "settings");
    await check(page, "light: settings");
  });
});
