// Hostile answers streamed into the real chat screen in Chromium, one per case: each was once
// able to stall the page for seconds or ask for millions of elements. A stand-in model upstream
// (a small server of this test, on loopback) streams the text; the page must answer a script
// quickly all the while, and draw the answer within its bounds afterwards.
import type { Page } from "@playwright/test";
import { expect, test as base } from "./fixtures";
import { startUpstream, type Upstream } from "./harness/upstream";
import { openApp } from "./harness/app";

// The stand-in upstream must listen before the service starts, since the service is told its
// address on the command line.
const test = base.extend<{ upstream: Upstream }>({
  upstream: async ({}, use) => {
    const { upstream, server } = await startUpstream({
      piece: (text) => Math.max(40, Math.ceil(text.length / 200)),
      pauseMs: 10,
    });
    try {
      await use(upstream);
    } finally {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    }
  },
  serviceArgs: async ({ upstream }, use) => use(["--upstream-url", upstream.url]),
});

// How long a script may wait for the page while an answer streams: a well page answers within
// milliseconds, a backtracking rule or a padded table stalls it for seconds on every piece.
const RESPONSIVE_MS = 2500;

type Drawn = { cells: number; items: number; overflow: number; mermaid: number; boxes: number; archLimit: number };
const drawn = (page: Page): Promise<Drawn> =>
  page.evaluate(() => {
    const answer = [...document.querySelectorAll("[data-part=message-column] .message-assistant")].pop()!;
    const count = (selector: string) => answer.querySelectorAll(selector).length;
    return {
      cells: count("td, th"),
      items: count("li"),
      overflow: count("[data-overflow]"),
      mermaid: count("[data-mermaid-container]"),
      boxes: count("[data-arch-node]"),
      archLimit: count("[data-arch-limit]"),
    };
  });

const archDocument = (boxes: number) =>
  "```architecture\n" +
  JSON.stringify({
    nodes: Array.from({ length: boxes }, (_, i) => ({ id: `n${i}` })),
    edges: Array.from({ length: boxes }, (_, i) => ({ from: `n${i}`, to: `n${(i + 1) % boxes}` })),
  }) +
  "\n```\n";

const CASES: Array<{ name: string; text: string; check: (d: Drawn) => void }> = [
  {
    name: "a table that would pad to 1 500 × 1 500 cells",
    text: "|x".repeat(1500) + "\n" + "|y\n".repeat(1500),
    check: (d) => expect(d).toMatchObject({ cells: 0, overflow: 1 }),
  },
  {
    name: "a table of thirty columns and thousands of rows",
    text: "| a ".repeat(30) + "|\n" + ("| 1 ".repeat(30) + "|\n").repeat(3000),
    check: (d) => {
      expect(d.cells).toBeLessThanOrEqual(2000);
      expect(d.overflow).toBe(1);
    },
  },
  {
    name: "80 KB of blank lines of one space, then a letter",
    text: " \n".repeat(40_000) + "x",
    check: (d) => expect(d.overflow).toBe(0),
  },
  {
    name: "a bullet line with a long run of spaces",
    text: "a • b" + " ".repeat(80_000) + "c",
    check: (d) => expect(d.items).toBe(1),
  },
  { name: "the inline image form repeated", text: "![a](".repeat(16_000), check: (d) => expect(d.overflow).toBe(0) },
  { name: "image openings repeated", text: "![".repeat(40_000), check: (d) => expect(d.overflow).toBe(0) },
  {
    name: "thousands of one-character list items and headings",
    text: "- a\n".repeat(6000) + "\n" + "# h\n".repeat(6000),
    check: (d) => {
      expect(d.items).toBeLessThanOrEqual(4000);
      expect(d.overflow).toBe(1);
    },
  },
  {
    name: "a Mermaid source longer than any readable diagram",
    text: "```mermaid\nflowchart LR\n" + "  A-->B\n".repeat(5000) + "```\n",
    check: (d) => expect(d).toMatchObject({ mermaid: 0, overflow: 1 }),
  },
  {
    name: "an architecture document of 20 000 boxes",
    text: archDocument(20_000),
    check: (d) => expect(d).toMatchObject({ boxes: 100, archLimit: 1 }),
  },
  {
    name: "task notifications that never close",
    text: "Kept. " + "<task-notification>".repeat(3000),
    check: (d) => expect(d.overflow).toBe(0),
  },
];

test.describe("hostile answers in the chat screen", () => {
  for (const { name, text, check } of CASES) {
    test(`${name}: the page keeps answering and draws within bounds`, async ({ page, service, upstream, pageLog }) => {
      upstream.answer(text);
      const userToken = await service.userToken("ada@example.com");
      await openApp(page, {
        serviceOrigin: service.origin,
        host: { files: { user_token: userToken, machine_token: "machine-token-for-the-test" }, watchdogRunning: true },
      });
      await expect(page.locator("[data-screen=chat]")).toBeVisible({ timeout: 20_000 });
      const input = page.getByRole("textbox", { name: "Сообщение..." });
      await input.fill("anything");
      await input.press("Enter");
      await expect(page.locator("[data-part=message-column] .message-assistant[data-streaming=true]")).toHaveCount(1, {
        timeout: 20_000,
      });

      // One script after another until the answer has finished.
      const waits: number[] = [];
      for (let streaming = true; streaming;) {
        const start = Date.now();
        streaming = await page.evaluate(() => document.querySelector(".message-assistant[data-streaming=true]") !== null);
        waits.push(Date.now() - start);
        expect(waits.length, "the answer finished streaming").toBeLessThan(100_000);
      }
      test.info().annotations.push({ type: "longest wait", description: `${Math.max(...waits)} ms of ${waits.length} scripts` });
      expect(Math.max(...waits), `the longest of ${waits.length} waits`).toBeLessThan(RESPONSIVE_MS);

      await expect(page.locator("[data-part=message-column] .message-assistant:not([data-streaming])")).toHaveCount(1);
      // Diagrams are loaded on first use; give the architecture view its moment.
      if (text.startsWith("```architecture")) await expect(page.locator("[data-arch-limit]")).toHaveCount(1, { timeout: 15_000 });
      check(await drawn(page));
      expect(pageLog.filter((line) => line.startsWith("pageerror"))).toEqual([]);
    });
  }
});
