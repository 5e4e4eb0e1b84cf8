// A long stored conversation in the real browser: it opens at its end, earlier messages are
// drawn only while less than a screen of them lies above the view, the reader's place stays put
// while they are, and scrolling up again and again reaches the very first message.
import type { Page } from "@playwright/test";
import { currentScreen, expect, test } from "./fixtures";
import { openApp } from "./harness/app";

const COUNT = 400;

async function storeLongChat(origin: string, token: string) {
  const api = async (path: string, body: unknown) => {
    const response = await fetch(origin + path, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`POST ${path} answered ${response.status}`);
    return response.json() as Promise<{ session: { id: string } }>;
  };
  const { session } = await api("/sessions", { mode: "chat", title: "A long conversation" });
  for (let i = 0; i < COUNT; i += 2) {
    await api(`/sessions/${session.id}/messages`, {
      role: "user",
      content: { text: `Question ${i / 2 + 1} about reading files` },
    });
    const text = `## Answer ${i / 2 + 1}\n\nRead it line by line:\n\n- open it once\n- read one line at a time\n\n\`\`\`python\nfor line in f:\n    handle(line)\n\`\`\``;
    await api(`/sessions/${session.id}/messages`, { role: "assistant", content: { blocks: [{ type: "text", text }] } });
  }
}

const column = (page: Page) => page.locator('[data-part="message-column"]');
const drawn = (page: Page) => column(page).locator(".message-column-inner > [data-role]");

test("a long conversation opens at its end, draws only a screen above the view, keeps the reader's place, and scrolling up reaches every message", async ({
  page,
  service,
}) => {
  const token = await service.userToken("long@example.com");
  await storeLongChat(service.origin, token);
  await openApp(page, { serviceOrigin: service.origin, host: { files: { user_token: token, machine_token: "mt" } } });
  await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 15_000 });
  // The column keeps the reader's place itself: the browser's own scroll anchoring, which the
  // desktop's engine does not have, is turned off so that it cannot do the work instead.
  await page.addStyleTag({ content: ".message-column { overflow-anchor: none; }" });

  await page.locator('[data-part="sidebar"] .session-row').filter({ hasText: "A long conversation" }).click();
  await expect(column(page).getByText(`Answer ${COUNT / 2}`, { exact: true })).toBeInViewport();
  const early = await drawn(page).count();
  expect(early).toBeLessThan(COUNT);

  // The reader scrolls up to the first message drawn so far and keeps looking at it.
  const watched = await page.evaluate(() => {
    const view = document.querySelector<HTMLElement>('[data-part="message-column"]')!;
    const first = view.querySelector<HTMLElement>(".message-column-inner > [data-role]")!;
    first.dataset.watched = "true";
    view.scrollTop = first.offsetTop - view.offsetTop - 40;
    view.dispatchEvent(new Event("scroll"));
    return { text: first.textContent, top: first.getBoundingClientRect().top };
  });
  await expect.poll(() => drawn(page).count()).toBeGreaterThan(early);
  // Drawing stops once a screen of messages lies above the view: most of the conversation is
  // still not in the page.
  await page.waitForTimeout(500);
  const settled = await drawn(page).count();
  expect(settled).toBeLessThan(COUNT / 2);
  const after = await page.evaluate(
    () => document.querySelector<HTMLElement>("[data-watched=true]")!.getBoundingClientRect().top,
  );
  expect(Math.abs(after - watched.top)).toBeLessThanOrEqual(2);
  await expect(page.locator(".jump-to-latest")).toBeVisible();

  // Scrolling to the top again and again reaches the first question.
  await expect
    .poll(
      async () => {
        await column(page).evaluate((view) => view.scrollTo({ top: 0 }));
        return drawn(page).count();
      },
      { timeout: 60_000, intervals: [100] },
    )
    .toBe(COUNT);
  await column(page).evaluate((view) => view.scrollTo({ top: 0 }));
  await expect(column(page).getByText("Question 1 about reading files", { exact: true })).toBeInViewport();
});
