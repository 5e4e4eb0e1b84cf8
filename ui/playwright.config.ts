import { defineConfig } from "@playwright/test";

// Browser tests run in the system's chromium against the built UI and a real reference service
// on loopback. Playwright gives every browser a fresh temporary profile; the flags keep the
// browser from reaching anything outside this machine. One worker, because the machine is small
// and shared with the build.
export default defineConfig({
  testDir: "./e2e",
  testMatch: "**/*.e2e.ts",
  outputDir: process.env.VELKARI_E2E_OUTPUT ?? "test-results",
  workers: 1,
  retries: 0,
  timeout: 60_000,
  expect: { timeout: 10_000 },
  reporter: [["list"]],
  use: {
    browserName: "chromium",
    viewport: { width: 1200, height: 800 },
    // The page is served by the test itself, which the browser counts as a public origin; the
    // service it calls listens on loopback, which needs this permission.
    permissions: ["local-network-access"],
    launchOptions: {
      executablePath: process.env.VELKARI_CHROMIUM ?? "/usr/bin/chromium",
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
    trace: "off",
    screenshot: "only-on-failure",
  },
});
