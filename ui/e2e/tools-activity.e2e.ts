// Tool activity of a real agent session: the reference daemon works in a small project folder
// and asks before it runs a command or changes a file; the user answers in the permission bar.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { hostRecord, openApp } from "./harness/app";
import type { Service } from "./harness/service";
import { snap } from "./harness/snap";
import { openCodeSession as openSession, send } from "./code-session";
import type { Daemon, DaemonOptions } from "./tools-daemon";

const DEVICE_ID = "3f0c9a52-7d1e-4b8e-9a61-0c2f5d7e8b14";

const PROJECT = {
  "README.md": "# Demo\nA small project.\n",
  "src/main.py": "def main():\n    print('hello')\n",
  "notes.txt": "first line\nsecond line\n",
};

let daemon: Daemon | null = null;

test.afterEach(async () => {
  await daemon?.stop();
  daemon = null;
});

/** Opens a Code-mode session on the daemon's project folder, keeping the daemon to stop after the test. */
async function openCodeSession(page: Page, service: Service, options: DaemonOptions = {}) {
  daemon = await openSession(page, service, {
    email: "ada@example.com",
    deviceId: DEVICE_ID,
    daemon: { files: PROJECT, ...options },
  });
}

const bar = (page: Page) => page.getByTestId("permission-bar");

/** Waits for the running turn to end. A finished answer is drawn anew in the message list, so a
 *  card opened while the answer still streamed would be closed again by that. */
async function turnEnded(page: Page) {
  await expect(page.locator("[data-part=message-column] [data-streaming=true]")).toHaveCount(0);
}
const lastToolCard = (page: Page) => page.locator("[data-part=message-column] .tool-card").last();

test.describe("permission requests of an agent session", () => {
  test("a command waits with its full text; allow once, allow for the session, and deny", async ({ page, service }) => {
    await openCodeSession(page, service);

    // The whole command is shown once, in its box, before the user allows it; the line above
    // names the action.
    const command = `echo first-run && echo ${"x".repeat(80)} && echo end-of-command`;
    await send(page, `bash ${command}`);
    await expect(bar(page).getByTestId("permission-detail")).toHaveText(command);
    await expect(bar(page).locator(".permission-summary")).toHaveText("Выполнить команду");
    await snap(page, "tools-permission-bar");
    await bar(page).getByRole("button", { name: "Разрешить", exact: true }).click();
    await expect(bar(page)).toHaveCount(0);
    await expect(lastToolCard(page)).toHaveAttribute("data-status", "success");
    await turnEnded(page);
    await lastToolCard(page).click();
    await expect(lastToolCard(page).locator(".tool-output-line").first()).toHaveText("first-run");
    await expect(lastToolCard(page).locator(".tool-exit-badge")).toHaveText("код 0");

    // Allowing commands for the session: the next command runs without asking.
    await send(page, "bash echo second");
    await bar(page).getByRole("button", { name: "Разрешить все команды до конца сеанса" }).click();
    await bar(page).getByRole("button", { name: "Разрешить все команды" }).click();
    await expect(page.locator(".tool-card[data-tool=bash][data-status=success]")).toHaveCount(2);
    await send(page, "bash exit 3");
    await expect(page.locator(".tool-card[data-tool=bash]")).toHaveCount(3);
    await expect(bar(page)).toHaveCount(0);
    await turnEnded(page);
    await lastToolCard(page).click();
    await expect(lastToolCard(page).locator(".tool-exit-badge")).toHaveText("код 3");

    // A file write is another kind of action, so it asks again; denying it leaves the file
    // unwritten and the card tells why.
    await send(page, "write secret.txt do not write me");
    await expect(bar(page).getByTestId("permission-detail")).toHaveText("secret.txt");
    await expect(bar(page).locator(".permission-summary")).toHaveText("Запись secret.txt");
    await bar(page).getByRole("button", { name: "Отклонить" }).click();
    const denied = page.locator(".tool-card[data-tool=write_file]");
    await expect(denied).toHaveAttribute("data-status", "error");
    await turnEnded(page);
    await denied.click();
    await expect(denied.locator(".tool-result")).toHaveText("The user denied this action.");
    expect(existsSync(join(daemon!.projectPath, "secret.txt"))).toBe(false);
  });

  test("an allowed edit opens as its diff", async ({ page, service }) => {
    await openCodeSession(page, service);
    await send(page, "edit notes.txt second line => changed line");
    await expect(bar(page).locator(".permission-summary")).toHaveText("Правка notes.txt");
    await bar(page).getByRole("button", { name: "Разрешить", exact: true }).click();
    const edit = page.locator(".tool-card[data-tool=edit_file]");
    await expect(edit).toHaveAttribute("data-status", "success");
    await turnEnded(page);
    await edit.click();
    await expect(edit.locator(".tool-diff-remove").last()).toHaveText("-second line");
    await expect(edit.locator(".tool-diff-add").last()).toHaveText("+changed line");
    expect(readFileSync(join(daemon!.projectPath, "notes.txt"), "utf8")).toBe("first line\nchanged line\n");
    await snap(page, "tools-diff");
  });

  test("the agent's question is answered in the bar and the answer reaches the agent", async ({ page, service }) => {
    await openCodeSession(page, service);
    await send(page, "ask Ship the release today?");
    const prompt = bar(page).locator(".question-prompt");
    await expect(prompt.locator(".question-text")).toHaveText("Ship the release today?");
    await expect(prompt.locator(".question-option")).toHaveText(["Yes", "No", "Later"]);
    await prompt.getByPlaceholder("Введите свой ответ...").fill("  after the tests pass ");
    await prompt.getByRole("button", { name: "Отправить" }).click();
    await expect(bar(page)).toHaveCount(0);
    await expect(page.locator("[data-part=message-column]")).toContainText("You answered: after the tests pass");
  });
});

test.describe("work of the agent", () => {
  test("a run of reads folds into one card that opens to each read", async ({ page, service }) => {
    await openCodeSession(page, service);
    await send(page, "reads README.md src/main.py notes.txt");
    const group = page.locator(".tool-group");
    await expect(group.locator(".tool-group-title")).toHaveText("Изучение проекта (3)");
    await turnEnded(page);
    await group.locator(".tool-group-header").click();
    await expect(group.locator(".tool-card .tool-detail")).toHaveText(["README.md", "src/main.py", "notes.txt"]);
    await group.locator(".tool-card").nth(1).click();
    await expect(group.locator(".tool-result").first()).toContainText("print('hello')");
    await snap(page, "tools-group");
  });

  test("a sub-agent shows in the panel while it works and as a card when it is done", async ({ page, service }) => {
    // A slow pace leaves time to watch the sub-agent at work; without visible thinking, which
    // would stream word by word at that pace, the sub-agent starts at once.
    await page.addInitScript(() => localStorage.setItem("velkari_thinking", "false"));
    await openCodeSession(page, service, { paceMs: 2500 });
    await send(page, "agent survey the project");
    const panel = page.getByTestId("active-agents-panel");
    await expect(panel.locator(".agents-type")).toHaveText("Агент");
    await expect(panel.locator(".agent-description")).toContainText("survey the project");
    await expect(panel.locator(".agents-current")).not.toBeEmpty({ timeout: 15_000 });
    await panel.locator(".agents-row-header").click();
    await expect(panel.locator(".agents-child").first()).toBeVisible();
    await snap(page, "tools-agent-panel");

    const card = page.locator("[data-part=message-column] .agent-card");
    await expect(card).toHaveAttribute("data-status", "completed", { timeout: 30_000 });
    await expect(panel).toHaveCount(0);
    await expect(card.locator(".agent-type")).toHaveText("Агент");
    // The interface is in Russian here, and the count takes its Russian form.
    await expect(card.locator(".agent-card-footer")).toHaveText(
      /^\d+ (вызов инструмента|вызова инструментов|вызовов инструментов)$/,
    );
    await card.locator(".agent-card-header").click();
    await expect(card.locator(".tool-card").first()).toHaveAttribute("data-tool", "ls");
  });
});

test.describe("telling the user while the window is in the background", () => {
  test("a waiting request raises one notice, without the command, and marks the window", async ({ page, service }) => {
    // The page records notices instead of showing them, and believes the user is elsewhere.
    await page.addInitScript(() => {
      const shown: { title: string; body: string }[] = [];
      (window as unknown as { __notices: typeof shown }).__notices = shown;
      class RecordingNotification {
        static permission = "granted";
        static requestPermission = async () => "granted";
        onclick: (() => void) | null = null;
        constructor(title: string, options: { body: string }) {
          shown.push({ title, body: options.body });
        }
        close() {}
      }
      Object.defineProperty(window, "Notification", { value: RecordingNotification });
      document.hasFocus = () => false;
    });
    await openCodeSession(page, service);
    await send(page, "bash echo token=s3cr3t");
    await expect(bar(page)).toBeVisible();
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __notices: unknown[] }).__notices))
      .toEqual([{ title: "Velkari", body: "Агент просит выполнить команду." }]);
    const attention = async () =>
      (await hostRecord(page)).calls.filter((c) => c.name === "facility:window_request_attention").map((c) => c.args.on);
    await expect.poll(attention).toEqual([true]);

    await bar(page).getByRole("button", { name: "Разрешить", exact: true }).click();
    await expect.poll(attention).toEqual([true, false]);
    // The turn's end is announced once, with the first line of the answer.
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __notices: unknown[] }).__notices))
      .toEqual([
        { title: "Velkari", body: "Агент просит выполнить команду." },
        { title: "Velkari", body: "Done. The result is above." },
      ]);
  });
});

test.describe("questions of the cloud model", () => {
  test("an option picked in Chat mode goes to the cloud model as the next message", async ({ page, service }) => {
    const userToken = await service.userToken("ada@example.com");
    await openApp(page, {
      serviceOrigin: service.origin,
      host: { files: { device_id: DEVICE_ID, user_token: userToken, machine_token: "mt-unused" } },
    });
    await expect(page.locator("[data-screen=chat]")).toBeVisible({ timeout: 20_000 });
    const input = page.getByRole("textbox").first();
    await input.fill("question about the plan");
    await input.press("Enter");
    const card = page.locator(".question-card");
    await expect(card.locator(".question-option").first()).toBeVisible();
    const option = (await card.locator(".question-option").first().textContent())!;
    await card.locator(".question-option").first().click();
    await expect(card).toHaveClass(/question-card-answered/);
    // The answer is a user message of its own, answered in turn by the cloud model.
    await expect(page.locator("[data-part=message-column] [data-role=user]").last()).toContainText(option);
    await expect(page.locator("[data-part=message-column] [data-role=assistant]")).toHaveCount(2, { timeout: 15_000 });
  });
});
