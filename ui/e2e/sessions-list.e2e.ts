// The sidebar's stored conversations against the reference service: listing, search, paging,
// pinning, deleting with the dialog, opening, and resuming a Code conversation after a reload.
import type { Page } from "@playwright/test";
import { currentScreen, expect, test } from "./fixtures";
import { openApp } from "./harness/app";
import { snap } from "./harness/snap";

type Api = (method: string, path: string, body?: unknown) => Promise<unknown>;

function serviceApi(origin: string, token: string): Api {
  return async (method, path, body) => {
    const response = await fetch(origin + path, {
      method,
      headers: { Authorization: `Bearer ${token}`, ...(body ? { "Content-Type": "application/json" } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    if (!response.ok) throw new Error(`${method} ${path} answered ${response.status}: ${await response.text()}`);
    return response.json();
  };
}

async function storeChat(api: Api, title: string, fields: Record<string, unknown> = {}, messages: [string, unknown][] = []) {
  const { session } = (await api("POST", "/sessions", { mode: "chat", title, ...fields })) as { session: { id: string } };
  for (const [role, content] of messages) await api("POST", `/sessions/${session.id}/messages`, { role, content });
  return session.id;
}

async function openSignedIn(page: Page, origin: string, token: string) {
  await openApp(page, { serviceOrigin: origin, host: { files: { user_token: token, machine_token: "mt" } } });
  await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 15_000 });
}

const sidebar = (page: Page) => page.locator('[data-part="sidebar"]');
const rows = (page: Page) => sidebar(page).locator(".session-row");
const row = (page: Page, label: string) => rows(page).filter({ hasText: label });

test.describe("session list", () => {
  test("lists, searches, pages, pins, deletes and opens stored chats", async ({ page, service }) => {
    const token = await service.userToken("lin@example.com");
    const api = serviceApi(service.origin, token);
    for (let i = 1; i <= 24; i++) await storeChat(api, `Chat number ${i}`);
    await storeChat(api, "Квартальный отчёт", {}, [
      ["user", { text: "Сделай отчёт" }],
      ["assistant", { blocks: [{ type: "text", text: "Connection lost. Reconnecting..." }] }],
      ["assistant", { blocks: [{ type: "text", text: "Вот **отчёт** за квартал." }] }],
    ]);

    await openSignedIn(page, service.origin, token);
    await expect(rows(page)).toHaveCount(20);
    await expect(sidebar(page).getByText("v0.1.0")).toBeVisible();
    await snap(page, "sessions-sidebar");

    await sidebar(page)
      .getByRole("button", { name: /Показать ещё/ })
      .click();
    await expect(rows(page)).toHaveCount(25);

    await sidebar(page).getByRole("searchbox").fill("ОТЧЁТ");
    await expect(rows(page)).toHaveCount(1);
    await row(page, "Квартальный отчёт").click();
    // The saved failure notice is not history; the real answer is.
    await expect(page.getByText("отчёт", { exact: false }).first()).toBeVisible();
    await expect(page.locator('[data-part="message-column"]')).toContainText("за квартал");
    await expect(page.locator('[data-part="message-column"]')).not.toContainText("Connection lost");
    await expect(row(page, "Квартальный отчёт")).toHaveAttribute("data-active", "true");
    await sidebar(page).getByRole("searchbox").fill("");
    // A new search starts again from the first page.
    await expect(rows(page)).toHaveCount(20);
    await sidebar(page)
      .getByRole("button", { name: /Показать ещё/ })
      .click();

    // Pinning moves a chat to the top, and the order survives a reload from the service.
    const target = row(page, "Chat number 3");
    await target.hover();
    await target.getByRole("button", { name: "Закрепить" }).click();
    await expect(rows(page).first()).toContainText("Chat number 3");
    await expect(rows(page).first()).toHaveAttribute("data-pinned", "true");
    await page.reload();
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 15_000 });
    await expect(rows(page).first()).toContainText("Chat number 3");

    // Cancel keeps the chat; confirm removes it from the list and from the service.
    const doomed = row(page, "Chat number 7");
    await doomed.hover();
    await doomed.getByRole("button", { name: "Удалить" }).click();
    const dialog = page.getByRole("alertdialog");
    await expect(dialog).toContainText("Удалить этот чат?");
    await expect(dialog).toContainText("«Chat number 7»");
    await snap(page, "sessions-delete-dialog");
    await dialog.getByRole("button", { name: "Отмена" }).click();
    await expect(dialog).toBeHidden();
    await expect(row(page, "Chat number 7")).toHaveCount(1);
    await doomed.hover();
    await doomed.getByRole("button", { name: "Удалить" }).click();
    await page.getByRole("alertdialog").getByRole("button", { name: "Удалить" }).click();
    await expect(row(page, "Chat number 7")).toHaveCount(0);
    const listed = (await api("GET", "/sessions")) as { sessions: { title: string }[] };
    expect(listed.sessions.map((s) => s.title)).not.toContain("Chat number 7");
  });

  test("opens a stored Code conversation after a reload and asks the relay to resume it", async ({ page, service }) => {
    const token = await service.userToken("lin@example.com");
    const api = serviceApi(service.origin, token);
    const id = await storeChat(api, "New chat", { mode: "code", project_path: "/home/lin/projects/atlas" }, [
      ["user", { text: "Run the tests" }],
      [
        "assistant",
        {
          blocks: [
            { type: "tool_use", toolUseId: "t1", name: "Bash", input: { command: "make test" }, startedAt: 1 },
            { type: "text", text: "All tests pass." },
          ],
        },
      ],
    ]);
    await storeChat(api, "A chat about lunch");

    const sent: string[] = [];
    page.on("websocket", (socket) => socket.on("framesent", (frame) => sent.push(String(frame.payload))));
    await openSignedIn(page, service.origin, token);
    await page.reload();
    await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 15_000 });
    await expect(rows(page)).toHaveCount(1);

    await page.getByRole("group", { name: "Режим" }).getByRole("button", { name: "Code" }).click();
    // The untitled chat is named after its folder, under its project.
    await expect(sidebar(page).getByRole("button", { name: "atlas" }).first()).toBeVisible();
    await expect(row(page, "atlas")).toHaveCount(1);
    await snap(page, "sessions-code-mode");
    await row(page, "atlas").click();
    await expect(page.locator('[data-part="message-column"]')).toContainText("All tests pass.");
    await expect
      .poll(() => sent.filter((f) => f.includes('"resume_session"')).map((f) => JSON.parse(f).db_session_id))
      .toEqual([id]);
  });
});
