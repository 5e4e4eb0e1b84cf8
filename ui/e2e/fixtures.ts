// The fixtures every browser test starts from: a reference service of its own on a free port,
// a record of every request the page sends to it, and the page's console and failures.
import { test as base, expect, type Page } from "@playwright/test";
import { startService, type Service } from "./harness/service";

export type ServiceRequest = { method: string; path: string; headers: Record<string, string> };

type Fixtures = {
  /** Extra command-line options of the service, set with test.use. */
  serviceArgs: string[];
  service: Service;
  /** Requests from the page to the service, in the order they were sent. */
  serviceRequests: ServiceRequest[];
  /** Console lines and uncaught failures of the page. */
  pageLog: string[];
};

export const test = base.extend<Fixtures>({
  serviceArgs: [[], { option: true }],
  service: async ({ serviceArgs }, use, testInfo) => {
    const service = await startService(serviceArgs);
    try {
      await use(service);
    } finally {
      await service.stop();
      if (testInfo.status !== testInfo.expectedStatus) {
        await testInfo.attach("service.log", { body: service.log(), contentType: "text/plain" });
      }
    }
  },
  serviceRequests: async ({ page, service }, use) => {
    const requests: ServiceRequest[] = [];
    page.on("request", (request) => {
      const url = new URL(request.url());
      // Preflights are the browser's business, not the page's.
      if (url.origin === service.origin && request.method() !== "OPTIONS") {
        requests.push({ method: request.method(), path: url.pathname + url.search, headers: request.headers() });
      }
    });
    await use(requests);
  },
  pageLog: async ({ page }, use, testInfo) => {
    const lines: string[] = [];
    page.on("console", (message) => lines.push(`${message.type()}: ${message.text()}`));
    page.on("pageerror", (error) => lines.push(`pageerror: ${error.message}`));
    await use(lines);
    if (testInfo.status !== testInfo.expectedStatus) {
      await testInfo.attach("page.log", { body: lines.join("\n"), contentType: "text/plain" });
    }
  },
});

export { expect };

/** The screen the router shows now. */
export function currentScreen(page: Page) {
  return page.locator("[data-screen]").first();
}
