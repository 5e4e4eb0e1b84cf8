// Opens the built UI in the browser under the development origin, with the service origin and
// the host stand-in injected before any script of the page runs. The files come straight from
// the build folder (VELKARI_UI_DIST), so the test sees exactly what the desktop host embeds.
import type { Page } from "@playwright/test";
import { existsSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize, resolve, sep } from "node:path";
import { installHostStandIn, type HostOptions, type HostRecord } from "./host-stand-in";

export const APP_ORIGIN = "http://localhost:1420";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".json": "application/json",
  ".woff2": "font/woff2",
};

export function uiDist(): string {
  const dist = process.env.VELKARI_UI_DIST;
  if (!dist || !existsSync(join(dist, "index.html"))) {
    throw new Error("VELKARI_UI_DIST must name the built UI folder (with index.html)");
  }
  return dist;
}

/** Serves the built UI to the page under APP_ORIGIN; nothing is listening there for real. */
export async function serveUi(page: Page) {
  const root = resolve(uiDist());
  await page.route(`${APP_ORIGIN}/**`, async (route) => {
    const pathname = decodeURIComponent(new URL(route.request().url()).pathname);
    const file = normalize(join(root, pathname === "/" ? "index.html" : pathname));
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      await route.fulfill({ status: 404, body: "not found" });
      return;
    }
    await route.fulfill({
      status: 200,
      headers: { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" },
      body: readFileSync(file),
    });
  });
}

export type OpenAppOptions = { serviceOrigin: string; host?: HostOptions };

/** Loads the app with a fresh host stand-in; the page's failures are collected for the test. */
export async function openApp(page: Page, options: OpenAppOptions) {
  await serveUi(page);
  await page.addInitScript((origin) => {
    window.__VELKARI_CONFIG__ = { serviceOrigin: origin };
  }, options.serviceOrigin);
  await page.addInitScript(installHostStandIn, options.host ?? {});
  await page.goto(`${APP_ORIGIN}/`);
}

export async function hostRecord(page: Page): Promise<HostRecord> {
  return page.evaluate(() => JSON.parse(JSON.stringify(window.__velkariHost)) as HostRecord);
}

export async function hostCallNames(page: Page): Promise<string[]> {
  return (await hostRecord(page)).calls.map((c) => c.name);
}

/** The address the page asked the host to open in the system browser, once it has asked. */
export async function openedUrls(page: Page): Promise<string[]> {
  return (await hostRecord(page)).calls.filter((c) => c.name === "facility:open_url").map((c) => String(c.args.url));
}
