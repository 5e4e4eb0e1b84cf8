// Answers as the user reads them, through the real chat screen: the reference service's scripted
// model answers with every kind of block, and a stand-in model upstream (a small server of this
// test, on loopback) answers with hostile content that must neither run nor fetch anything.
import type { Page } from "@playwright/test";
import { expect, test as base } from "./fixtures";
import { startUpstream, type Upstream } from "./harness/upstream";
import { openApp, remoteImageRequests } from "./harness/app";
import type { Service } from "./harness/service";
import { snap } from "./harness/snap";

const test = base;

// The stand-in upstream must listen before the service starts, since the service is told its
// address on the command line.
const hostileTest = base.extend<{ upstream: Upstream }>({
  upstream: async ({}, use) => {
    const { upstream, server } = await startUpstream();
    try {
      await use(upstream);
    } finally {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    }
  },
  serviceArgs: async ({ upstream }, use) => use(["--upstream-url", upstream.url]),
});

const answers = (page: Page) => page.locator("[data-part=message-column] .message-assistant");

async function openChat(page: Page, service: Service) {
  const userToken = await service.userToken("ada@example.com");
  await openApp(page, {
    serviceOrigin: service.origin,
    host: { files: { user_token: userToken, machine_token: "machine-token-for-the-test" }, watchdogRunning: true },
  });
  await expect(page.locator("[data-screen=chat]")).toBeVisible({ timeout: 20_000 });
}

async function ask(page: Page, text: string) {
  const finished = page.locator("[data-part=message-column] .message-assistant:not([data-streaming])");
  const before = await finished.count();
  const input = page.getByRole("textbox", { name: "Сообщение..." });
  await input.fill(text);
  await input.press("Enter");
  // The finished answer takes the streaming one's place.
  await expect(finished).toHaveCount(before + 1, { timeout: 20_000 });
  await expect(page.locator("[data-part=message-column] .message-assistant[data-streaming=true]")).toHaveCount(0);
}

test.describe("the scripted answer with every kind of block", () => {
  test("renders thinking, tool, image, question, Markdown, a Mermaid diagram and an architecture diagram", async ({
    page,
    service,
    pageLog,
  }) => {
    const mermaidRequests: string[] = [];
    page.on("request", (request) => {
      if (/\/assets\/mermaid\.core-[^/]+\.js$/.test(new URL(request.url()).pathname)) mermaidRequests.push(request.url());
    });
    await openChat(page, service);
    await ask(page, "Show a tool, an image, a question, a mermaid diagram and the architecture");
    const answer = answers(page).last();

    // Thinking comes first, closed, and opens on a click.
    const thinking = answer.locator(".thinking-row");
    await expect(thinking).toHaveCount(1);
    await expect(thinking.locator(".thinking-body")).toHaveCount(0);
    await thinking.getByRole("button", { name: /Размышления/ }).click();
    await expect(thinking.locator(".thinking-body")).toContainText("The user wrote a message of");

    await expect(answer.locator(".tool-card")).toHaveCount(1);
    await expect(answer.getByRole("button", { name: "Созданное изображение" })).toHaveAttribute(
      "src",
      /^data:image\/png;base64,/,
    );
    await expect(answer.locator(".question-card")).toHaveCount(1);

    // The Markdown: heading, paragraphs, one list with inline forms, a table, a code block.
    await expect(answer.locator("h3.md-heading.md-h2")).toHaveText("Answer");
    await expect(answer.locator(".md-paragraph").first()).toContainText('You wrote: "Show a tool');
    const list = answer.locator("ul.md-list").first();
    await expect(list.locator("li")).toHaveCount(3);
    await expect(list.locator("strong")).toHaveText("bold");
    await expect(list.locator("em")).toHaveText("italic");
    await expect(list.locator("code.md-inline-code")).toHaveText("inline code");
    const table = answer.locator("table.md-table");
    await expect(table.locator("th")).toHaveText(["Item", "Count"]);
    await expect(table.locator("tbody tr")).toHaveCount(3);
    await expect(table.locator("tbody tr").last().locator("td")).toHaveText(["Turn", "1"]);
    const code = answer.locator("pre.md-code[data-lang=python]");
    await expect(code.locator(".md-code-lang")).toHaveText("python");
    await expect(code.locator("code")).toHaveText('def greet(name):\n    return f"Hello, {name}!"');

    // The Mermaid fence becomes an SVG, fetched as a chunk of its own only now.
    const svg = answer.locator("[data-mermaid-container] svg");
    await expect(svg).toBeVisible({ timeout: 20_000 });
    await expect(svg).toContainText("Desktop app");
    await expect(svg).not.toHaveAttribute("width");
    expect(mermaidRequests).toHaveLength(1);

    // The architecture fence reveals its groups and boxes one by one, then the arrows.
    const arch = answer.locator("[data-arch-diagram]");
    await expect(arch.locator("[data-arch-node]")).toHaveCount(4);
    await expect(arch.locator("[data-arch-node][data-shown]")).toHaveCount(4, { timeout: 5000 });
    await expect(arch.locator("[data-arch-group][data-shown]")).toHaveCount(2);
    await expect(arch.locator(".arch-arrows[data-shown] [data-arch-edge]")).toHaveCount(3);
    await expect(arch.locator(".arch-note[data-shown]")).toHaveText("Scripted example");

    // The action row of a finished answer.
    await answer.hover();
    await expect(answer.getByRole("button", { name: "Копировать", exact: true })).toBeVisible();
    await answer.getByRole("button", { name: "Хороший ответ" }).click();
    await expect(answer.getByRole("button", { name: "Хороший ответ" })).toHaveAttribute("aria-pressed", "true");

    await answer.locator(".thinking-row").scrollIntoViewIfNeeded();
    await snap(page, "render-answer-top");
    await svg.scrollIntoViewIfNeeded();
    await snap(page, "render-answer");
    expect(pageLog.filter((line) => line.startsWith("pageerror") || line.startsWith("error"))).toEqual([]);
  });
});

hostileTest.describe("hostile answers", () => {
  hostileTest(
    "run no script, fetch nothing unasked and show refused images as their text",
    async ({ page, service, upstream }) => {
      const fetched: string[] = [];
      await page.route(/^https?:\/\/(?!127\.0\.0\.1|localhost)/, (route) => {
        fetched.push(route.request().url());
        return route.fulfill({ status: 404, body: "" });
      });
      const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
      upstream.answer(
        [
          "Links stay text: [click](javascript:window.__pwned=1) and <img src=x onerror=window.__pwned=2>.",
          "",
          "![tracker](https://tracker.example/pixel.png?q=secret)",
          "",
          "Plain ![plain](http://plain.example/a.png) and svg ![vector](data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=) and png ![dot](data:image/png;base64," +
            png +
            ")",
          "",
          "```mermaid",
          "flowchart LR",
          '    A["<img src=x onerror=window.__pwned=3>"] --> B["<a href=\'javascript:window.__pwned=4\'>link</a>"]',
          '    click A "javascript:window.__pwned=5"',
          '    B --> C["<script>window.__pwned=6</script>"]',
          "```",
        ].join("\n"),
      );
      await openChat(page, service);
      await ask(page, "anything");
      const answer = answers(page).last();
      await expect(answer.locator("[data-mermaid-container] svg")).toBeVisible({ timeout: 20_000 });

      // Link syntax and markup are text.
      await expect(answer.locator(".md-paragraph").first()).toContainText("[click](javascript:window.__pwned=1)");
      await expect(answer.locator(".md-paragraph").first()).toContainText("<img src=x onerror=window.__pwned=2>");

      // The remote image waits for the user; http and SVG data are shown as their text; PNG data shows.
      const load = answer.getByRole("button", { name: /tracker\.example/ });
      await expect(load).toBeVisible();
      await expect(answer.locator(".answer-image-alt")).toHaveText(["plain", "vector"]);
      await expect(answer.getByRole("button", { name: "dot" })).toHaveAttribute("src", /^data:image\/png;base64,/);
      await page.waitForTimeout(500);
      expect(fetched).toEqual([]);

      // Nothing ran, and nothing that could run is left in the document.
      const found = await page.evaluate(() => ({
        pwned: (window as { __pwned?: unknown }).__pwned ?? null,
        handlers: [...document.querySelectorAll("*")].filter((e) => [...e.attributes].some((a) => /^on/i.test(a.name))).length,
        scriptLinks: [...document.querySelectorAll("[href], [xlink\\:href]")].filter((e) =>
          /^\s*javascript:/i.test(e.getAttribute("href") ?? e.getAttribute("xlink:href") ?? ""),
        ).length,
        scripts: document.querySelectorAll("[data-mermaid-container] script").length,
      }));
      expect(found).toEqual({ pwned: null, handlers: 0, scriptLinks: 0, scripts: 0 });

      // Asked for, the remote image is fetched by the host, the page's policy allowing images
      // only from the app, and shown from a blob; the page itself still reaches nothing.
      expect(remoteImageRequests(page)).toEqual([]);
      await load.click();
      await expect.poll(() => remoteImageRequests(page)).toEqual(["https://tracker.example/pixel.png?q=secret"]);
      await expect(answer.getByRole("button", { name: "tracker" })).toHaveAttribute("src", /^blob:/);
      expect(fetched).toEqual([]);
    },
  );
});
