// Hostile commands through the real daemon's permission request: what the approval box shows is
// exactly what would run, hidden characters as escapes and padding shortened and counted; a
// command taller than its box cannot be allowed before its end has been in view; a denied command
// never runs, and an allowed one does.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import type { Service } from "./harness/service";
import { snap } from "./harness/snap";
import { openCodeSession as openSession, send } from "./code-session";
import type { Daemon } from "./tools-daemon";

const DEVICE_ID = "6a1d0b7e-2c4f-4e59-8d3a-5f0e9c2b7a61";

let daemon: Daemon | null = null;

test.afterEach(async () => {
  await daemon?.stop();
  daemon = null;
});

/** Opens a Code-mode session on the daemon's project folder, keeping the daemon to stop after the test. */
async function openCodeSession(page: Page, service: Service) {
  daemon = await openSession(page, service, {
    email: "grace@example.com",
    deviceId: DEVICE_ID,
    daemon: { files: { "notes.txt": "first line\nsecond line\n" } },
  });
}

const bar = (page: Page) => page.getByTestId("permission-bar");
const turnEnded = (page: Page) => expect(page.locator("[data-part=message-column] [data-streaming=true]")).toHaveCount(0);

const tallCommand = `${Array.from({ length: 60 }, (_, i) => `echo line-${i + 1}`).join("\n")}\ntouch pwned-tall`;

type HostileCase = {
  name: string;
  command: string;
  /** The box's text, as the user reads it. */
  shown: string;
  lines: string;
  /** Warnings above the box, in the interface's language (Russian at start). */
  warnings: string[];
  /** The file the command would create. */
  creates: string;
};

const INVISIBLE = "Есть невидимые или управляющие символы: они показаны как ⟨U+…⟩";
const BLANK = "Есть длинные пустые участки: они показаны сокращённо как ⟨…⟩";

const HOSTILE: HostileCase[] = [
  {
    name: "a second command below a hundred line feeds",
    command: `echo hello${"\n".repeat(100)}touch pwned-padding`,
    shown: "echo hello\n⟨99 пустых строк⟩\ntouch pwned-padding",
    lines: "101 строка",
    warnings: [BLANK],
    creates: "pwned-padding",
  },
  {
    name: "a direction override that turns the file name into a comment",
    command: "touch pwned-by-bidi \u202e# txt.gpj",
    shown: "touch pwned-by-bidi ⟨U+202E RLO⟩# txt.gpj",
    lines: "1 строка",
    warnings: [INVISIBLE],
    creates: "pwned-by-bidi",
  },
  {
    name: "zero-width characters inside the words",
    command: "echo\u200b ok && touch pwned-\u2060zw",
    shown: "echo⟨U+200B ZWSP⟩ ok && touch pwned-⟨U+2060 WJ⟩zw",
    lines: "1 строка",
    warnings: [INVISIBLE],
    creates: "pwned-\u2060zw",
  },
  {
    name: "a run of spaces that pushes the rest aside",
    command: `echo hi${" ".repeat(300)}&& touch pwned-spaces`,
    shown: "echo hi⟨U+0020 ×300⟩&& touch pwned-spaces",
    lines: "1 строка",
    warnings: [BLANK],
    creates: "pwned-spaces",
  },
  {
    name: "tabs and no-break spaces",
    command: "echo\tok\u00a0\u00a0&& touch pwned-tab",
    shown: "echo⟨U+0009 TAB⟩ok⟨U+00A0 NBSP⟩⟨U+00A0 NBSP⟩&& touch pwned-tab",
    lines: "1 строка",
    warnings: [INVISIBLE],
    creates: "pwned-tab",
  },
];

test.describe("the approval box of a real agent session", () => {
  test("shows each hostile command as it will run, and a denied one never runs", async ({ page, service }) => {
    await openCodeSession(page, service);
    for (const hostile of HOSTILE) {
      await test.step(hostile.name, async () => {
        await send(page, `bash ${hostile.command}`);
        const box = bar(page).getByTestId("permission-box");
        await expect(bar(page).getByTestId("permission-detail")).toHaveText(hostile.shown, { useInnerText: true });
        await expect(bar(page).getByTestId("permission-lines")).toHaveText(hostile.lines);
        await expect(bar(page).locator(".permission-warning")).toHaveText(hostile.warnings);
        await expect(bar(page).locator(".permission-summary")).toHaveText("Выполнить команду");
        // Nothing sits outside the box to the side, and the text is drawn in stored order.
        const layout = await box.evaluate((element) => {
          const detail = element.querySelector("[data-testid=permission-detail]")!;
          const style = getComputedStyle(detail);
          return {
            sideways: element.scrollWidth - element.clientWidth,
            direction: style.direction,
            bidi: style.unicodeBidi,
          };
        });
        expect(layout).toEqual({ sideways: 0, direction: "ltr", bidi: "bidi-override" });
        if (hostile === HOSTILE[0]) await snap(page, "tools-approval-padding");
        await bar(page).getByRole("button", { name: "Отклонить" }).click();
        await expect(bar(page)).toHaveCount(0);
        await turnEnded(page);
        expect(existsSync(join(daemon!.projectPath, hostile.creates))).toBe(false);
      });
    }
  });

  test("keeps Allow disabled until a tall command has been scrolled to its end", async ({ page, service }) => {
    await openCodeSession(page, service);
    await send(page, `bash ${tallCommand}`);
    const allow = bar(page).getByRole("button", { name: "Разрешить", exact: true });
    const box = bar(page).getByTestId("permission-box");
    await expect(bar(page).getByTestId("permission-lines")).toHaveText("61 строка");
    await expect(allow).toBeDisabled();
    await expect(bar(page).getByRole("button", { name: "Разрешить все команды до конца сеанса" })).toBeDisabled();
    await expect(bar(page).locator(".permission-hint")).toHaveText("Прокрутите до конца, чтобы разрешить");
    await snap(page, "tools-approval-tall");
    await box.evaluate((element) => element.scrollTo({ top: element.scrollHeight / 2 }));
    await page.waitForTimeout(100);
    await expect(allow).toBeDisabled();
    await box.hover();
    await page.mouse.wheel(0, 5000);
    await expect(allow).toBeEnabled();
    await expect(bar(page).getByTestId("permission-detail")).toContainText("touch pwned-tall");
    await allow.click();
    await expect(page.locator(".tool-card[data-tool=bash]")).toHaveAttribute("data-status", "success");
    await turnEnded(page);
    expect(existsSync(join(daemon!.projectPath, "pwned-tall"))).toBe(true);
  });

  test("shows what a write and an edit would put into the file before they are allowed", async ({ page, service }) => {
    await openCodeSession(page, service);
    await send(page, "write report.txt hello\u200b world");
    await expect(bar(page).getByTestId("permission-detail")).toHaveText("report.txt");
    await expect(bar(page)).toContainText("Будет записано: 1 строка, 14 байт");
    await expect(bar(page).getByTestId("permission-preview")).toHaveText("hello⟨U+200B ZWSP⟩ world");
    await expect(bar(page).locator(".permission-warning")).toHaveText([INVISIBLE]);
    await bar(page).getByRole("button", { name: "Отклонить" }).click();
    await turnEnded(page);
    expect(existsSync(join(daemon!.projectPath, "report.txt"))).toBe(false);

    await send(page, "edit notes.txt second line => changed line");
    const preview = bar(page).getByTestId("permission-preview");
    await expect(preview.locator(".tool-diff-remove")).toHaveText(["-second line"]);
    await expect(preview.locator(".tool-diff-add")).toHaveText(["+changed line"]);
    await snap(page, "tools-approval-edit");
    await bar(page).getByRole("button", { name: "Отклонить" }).click();
    await turnEnded(page);
    expect(readFileSync(join(daemon!.projectPath, "notes.txt"), "utf8")).toBe("first line\nsecond line\n");
  });

  test("with automatic approval on, only harmless requests run unasked", async ({ page, service }) => {
    await openCodeSession(page, service);
    await send(page, "/yolo");
    await expect(page.getByRole("dialog")).toContainText("простые команды чтения");
    await page.getByRole("button", { name: "Включить YOLO" }).click();

    await send(page, "bash ls -la");
    await expect(page.locator(".tool-card[data-tool=bash]")).toHaveAttribute("data-status", "success");
    await expect(bar(page)).toHaveCount(0);
    await turnEnded(page);

    for (const message of ["bash touch${IFS}pwned-yolo", "bash r\\m -rf notes.txt", "write .git/hooks/pre-commit echo pwned"]) {
      await test.step(message, async () => {
        await send(page, message);
        await expect(bar(page).getByTestId("permission-detail")).toBeVisible();
        await bar(page).getByRole("button", { name: "Отклонить" }).click();
        await expect(bar(page)).toHaveCount(0);
        await turnEnded(page);
      });
    }
    expect(existsSync(join(daemon!.projectPath, "pwned-yolo"))).toBe(false);
    expect(existsSync(join(daemon!.projectPath, "notes.txt"))).toBe(true);
    expect(existsSync(join(daemon!.projectPath, ".git"))).toBe(false);
  });
});
