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

/**
 * The host's page policy, read from the template the host itself compiles in, so that the
 * browser tests run under the very policy the desktop window has.
 */
export function contentSecurityPolicy(serviceOrigin: string): string {
  const template = readFileSync(new URL("../../../src/app/config.csp.inc", import.meta.url), "utf8");
  const policy = /R"csp\(([^)]*)\)csp"/.exec(template)?.[1];
  if (!policy) throw new Error("src/app/config.csp.inc holds no policy");
  const socket = serviceOrigin.replace(/^http/, "ws");
  return policy.replaceAll("{app}", APP_ORIGIN).replaceAll("{service}", serviceOrigin).replaceAll("{socket}", socket);
}

export function uiDist(): string {
  const dist = process.env.VELKARI_UI_DIST;
  if (!dist || !existsSync(join(dist, "index.html"))) {
    throw new Error("VELKARI_UI_DIST must name the built UI folder (with index.html)");
  }
  return dist;
}

// A one-pixel PNG: what the host stand-in answers for an image the user asked to load.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
  "base64",
);
const remoteImages = new WeakMap<Page, string[]>();

/** The addresses the page asked the host to fetch as images the user chose to see, in order. */
export function remoteImageRequests(page: Page): string[] {
  return remoteImages.get(page) ?? [];
}

/**
 * Serves the built UI to the page under APP_ORIGIN with the host's policy (none when `policy`
 * is null); nothing is listening there for real.
 */
export async function serveUi(page: Page, policy: string | null) {
  const root = resolve(uiDist());
  const asked: string[] = [];
  remoteImages.set(page, asked);
  const policyHeader: Record<string, string> = policy === null ? {} : { "Content-Security-Policy": policy };
  await page.route(`${APP_ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    const pathname = decodeURIComponent(url.pathname);
    // The host's path for an image the user asked to load: the stand-in records the address
    // and answers a pixel, and, like the host, serves only the page's own script.
    if (pathname === "/remote-image") {
      if ((await route.request().headerValue("X-Velkari-Remote-Image")) !== "1") {
        await route.fulfill({ status: 403, body: "refused" });
        return;
      }
      asked.push(url.searchParams.get("src") ?? "");
      await route.fulfill({ status: 200, headers: { "Content-Type": "image/png", ...policyHeader }, body: PIXEL });
      return;
    }
    const file = normalize(join(root, pathname === "/" ? "index.html" : pathname));
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      await route.fulfill({ status: 404, body: "not found" });
      return;
    }
    await route.fulfill({
      status: 200,
      headers: {
        "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
        ...policyHeader,
      },
      body: readFileSync(file),
    });
  });
}

export type OpenAppOptions = {
  serviceOrigin: string;
  host?: HostOptions;
  /** Off only where a test shows that the page's own cleaning holds without the policy. */
  policy?: "on" | "off";
};

/** Loads the app with a fresh host stand-in; the page's failures are collected for the test. */
export async function openApp(page: Page, options: OpenAppOptions) {
  await serveUi(page, options.policy === "off" ? null : contentSecurityPolicy(options.serviceOrigin));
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
