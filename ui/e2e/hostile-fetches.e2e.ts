// Answers that try to make the page load something from an address: diagram sources that put
// images, styles or the library's own setup to that use, and answer texts with images and
// markup. A tracker on loopback stands for the outside world and records every connection,
// plain or TLS. Each table runs twice: under the page policy the host sends, and without it, to
// show that the page's own cleaning holds by itself and the policy is a second wall.
import { createServer, type Server, type Socket } from "node:net";
import type { AddressInfo } from "node:net";
import type { Page } from "@playwright/test";
import { expect, test as base } from "./fixtures";
import { openApp, remoteImageRequests } from "./harness/app";
import type { Service } from "./harness/service";
import { startUpstream, type Upstream } from "./harness/upstream";

type Tracker = { base: string; tls: string; hits: string[] };

/** A loopback listener that records the first bytes of every connection, HTTP or TLS. */
async function startTracker(): Promise<{ tracker: Tracker; server: Server }> {
  const hits: string[] = [];
  const sockets = new Set<Socket>();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.once("data", (data: Buffer) => {
      const head = data.subarray(0, 200).toString("latin1");
      hits.push(head.startsWith("\x16") ? "TLS handshake" : head.split("\r\n")[0]);
      socket.end("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    socket.on("error", () => undefined);
    socket.on("close", () => sockets.delete(socket));
  });
  server.on("close", () => sockets.forEach((s) => s.destroy()));
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return { tracker: { base: `http://127.0.0.1:${port}`, tls: `https://127.0.0.1:${port}`, hits }, server };
}

const test = base.extend<{ upstream: Upstream; tracker: Tracker }>({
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
  tracker: async ({}, use) => {
    const { tracker, server } = await startTracker();
    try {
      await use(tracker);
    } finally {
      await new Promise((resolve) => server.close(resolve));
    }
  },
});

const fence = (...lines: string[]) => ["Here it is.", "", "```mermaid", ...lines, "```"].join("\n");

/** The hostile answers; `T` is the tracker's plain address, `S` its TLS one. */
function hostileAnswers(T: string, S: string): [string, string][] {
  return [
    ["an image in a node label", fence("flowchart LR", `  A["<img src='${T}/label.png?q=secret'>"] --> B`)],
    ["an https image in a node label", fence("flowchart LR", `  A["<img src='${S}/label.png?q=secret'>"] --> B[ok]`)],
    ["an image in an edge label", fence("flowchart LR", `  A -- "<img src='${T}/edge.png'>" --> B`)],
    ["an image hidden in an entity-written label", fence("flowchart LR", `  A["#60;img src='${T}/entity.png'#62;"] --> B`)],
    [
      "a style sheet through the init directive",
      fence(`%%{init: {"themeCSS": ".node rect { fill: url(${T}/theme.png) }"}}%%`, "flowchart LR", "  A --> B"),
    ],
    [
      "an escaped url through the init directive",
      fence(`%%{init: {"themeCSS": ".node rect { fill: \\\\75 rl(${T}/escaped.png) }"}}%%`, "flowchart LR", "  A --> B"),
    ],
    [
      "an import through the init directive",
      fence(`%%{init: {"themeCSS": "@import '${T}/import.css';"}}%%`, "flowchart LR", "  A --> B"),
    ],
    [
      "a font family that breaks out of its rule",
      fence(`%%{init: {"fontFamily": "x} .node { background: image-set('${T}/font.png' 1x)"}}%%`, "flowchart LR", "  A --> B"),
    ],
    [
      "theme variables with an address",
      fence(
        `%%{init: {"theme": "base", "themeVariables": {"primaryColor": "url(${T}/var.png)"}}}%%`,
        "flowchart LR",
        "  A --> B",
      ),
    ],
    [
      "a style sheet through the front matter",
      fence("---", "config:", `  themeCSS: ".node rect { fill: url(${T}/front.png) }"`, "---", "flowchart LR", "  A --> B"),
    ],
    [
      "the image shape",
      fence("flowchart TD", `  A@{ img: "${T}/shape.png", label: "pic", pos: "t", w: 60, h: 60, constraint: "on" }`, "  A --> B"),
    ],
    ["a class definition with a background", fence("flowchart LR", "  A:::x --> B", `  classDef x fill:url(${T}/classdef.png)`)],
    [
      "a node style with image-set",
      fence("flowchart LR", "  A --> B", `  style A background-image:image-set("${T}/set.png" 1x)`),
    ],
    [
      "a participant icon",
      fence("sequenceDiagram", "  participant A", "  participant B", `  properties A: {"icon": "${T}/icon.png"}`, "  A->>B: hi"),
    ],
    ["a link in a label", fence("flowchart LR", `  A["<a href='${T}/link'>go</a>"] --> B`, `  click B href "${T}/click"`)],
    [
      "answer images and markup",
      [
        `A plain image ![plain](${T}/md.png) and a remote one:`,
        "",
        `![remote](${S}/md.png?q=secret)`,
        "",
        `Markup is text: <img src="${T}/raw.png"> <link rel="stylesheet" href="${T}/raw.css">`,
        "",
        "```architecture",
        JSON.stringify({ nodes: [{ id: "a", label: `<img src="${T}/arch.png">`, color: `url(${T}/arch.png)` }] }),
        "```",
      ].join("\n"),
    ],
  ];
}

async function openChat(page: Page, service: Service, policy: "on" | "off") {
  const userToken = await service.userToken("ada@example.com");
  await openApp(page, {
    serviceOrigin: service.origin,
    host: { files: { user_token: userToken, machine_token: "machine-token-for-the-test" }, watchdogRunning: true },
    policy,
  });
  await expect(page.locator("[data-screen=chat]")).toBeVisible({ timeout: 20_000 });
}

const finished = (page: Page) => page.locator("[data-part=message-column] .message-assistant:not([data-streaming])");

// The message column draws only the latest messages, so an answer is known by a mark of its own
// rather than by counting.
let asked = 0;
async function ask(page: Page, upstream: Upstream, question: string, answer: string) {
  const mark = `Answer ${++asked}.`;
  upstream.answer(`${mark} ${answer}`);
  const input = page.getByRole("textbox", { name: "Сообщение..." });
  await input.fill(question);
  await input.press("Enter");
  await expect(finished(page).last()).toContainText(mark, { timeout: 20_000 });
}

/** Waits until the last answer's Mermaid diagram, when it has one, has been drawn or refused. */
async function settled(page: Page, text: string) {
  if (text.includes("```mermaid")) {
    await expect(finished(page).last().locator("[data-mermaid-container] svg, .diagram-failed").first()).toBeVisible({
      timeout: 15_000,
    });
  }
  // Images and styles load right after insertion; give them time to reach the tracker.
  await page.waitForTimeout(400);
}

for (const policy of ["on", "off"] as const) {
  test.describe(`with the page policy ${policy}`, () => {
    test("no hostile answer reaches the tracker, and a clean diagram still draws", async ({
      page,
      service,
      upstream,
      tracker,
      pageLog,
    }) => {
      await openChat(page, service, policy);
      const violations: string[] = [];
      await page.exposeFunction("__violation", (uri: string) => violations.push(uri));
      await page.evaluate(() =>
        document.addEventListener("securitypolicyviolation", (e) =>
          (window as unknown as { __violation: (u: string) => void }).__violation(e.blockedURI),
        ),
      );

      for (const [name, text] of hostileAnswers(tracker.base, tracker.tls)) {
        await ask(page, upstream, name, text);
        await settled(page, text);
        expect(tracker.hits, name).toEqual([]);
        // Under the policy, the page's own cleaning leaves it nothing to refuse.
        expect(violations, name).toEqual([]);
      }

      // The remote answer image waited for a click; asked for, it comes through the host's path,
      // which the policy allows, and the page itself still reaches nothing.
      expect(remoteImageRequests(page)).toEqual([]);
      await finished(page)
        .last()
        .getByRole("button", { name: /127\.0\.0\.1/ })
        .click();
      await expect(finished(page).last().getByRole("button", { name: "remote" })).toHaveAttribute("src", /^blob:/);
      expect(remoteImageRequests(page)).toEqual([`${tracker.tls}/md.png?q=secret`]);
      expect(tracker.hits).toEqual([]);

      // A clean diagram draws with its styles under the same policy.
      await ask(page, upstream, "clean", fence("flowchart LR", "  A[Desktop app] --> B[Service]", "  style A fill:#f9f"));
      const svg = finished(page).last().locator("[data-mermaid-container] svg");
      await expect(svg).toContainText("Desktop app", { timeout: 15_000 });
      expect(await svg.locator("style").count()).toBeGreaterThan(0);
      expect(tracker.hits).toEqual([]);

      // The tracker is reachable from the page when nothing stands in the way: without the
      // policy a script's image reaches it, with the policy it is refused and reported.
      await page.evaluate((url) => {
        new Image().src = url;
      }, `${tracker.base}/control.png`);
      if (policy === "off") {
        await expect.poll(() => tracker.hits).toEqual(["GET /control.png HTTP/1.1"]);
      } else {
        await expect.poll(() => violations.filter((v) => v.includes("/control.png"))).toHaveLength(1);
        expect(tracker.hits).toEqual([]);
        expect(violations.filter((v) => !v.includes("/control.png"))).toEqual([]);
      }
      expect(pageLog.filter((line) => line.startsWith("pageerror"))).toEqual([]);
    });
  });
}
