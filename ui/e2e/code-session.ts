// A Code-mode session in the chat screen against the real service and daemon, as the tool tests
// need it: signed in, paired, the daemon running on a project folder of its own, the folder picked
// through a stand-in of the native dialog, and the composer ready.
import type { Page } from "@playwright/test";
import { expect } from "./fixtures";
import { openApp } from "./harness/app";
import type { Service } from "./harness/service";
import { pairMachine, startDaemon, type Daemon, type DaemonOptions } from "./tools-daemon";

export type CodeSessionOptions = { email: string; deviceId: string; daemon: DaemonOptions };

/**
 * Signs in, pairs, starts the daemon and opens a Code-mode session on its project folder. The
 * daemon is stopped again when any later step fails, so a failed opening leaves nothing running;
 * otherwise the caller stops it.
 */
export async function openCodeSession(page: Page, service: Service, options: CodeSessionOptions): Promise<Daemon> {
  const userToken = await service.userToken(options.email);
  const machineToken = await pairMachine(service, userToken, options.deviceId);
  const daemon = await startDaemon(service, machineToken, options.daemon);
  try {
    await openApp(page, {
      serviceOrigin: service.origin,
      host: { files: { device_id: options.deviceId, user_token: userToken, machine_token: machineToken } },
    });
    await expect(page.locator("[data-screen=chat]")).toBeVisible({ timeout: 20_000 });
    // The native folder dialog answers with the project folder.
    await page.evaluate((path) => {
      const bridge = window.webkit!.messageHandlers!.velkari!;
      const inner = bridge.postMessage.bind(bridge);
      bridge.postMessage = async (message: unknown) =>
        (message as { facility?: string }).facility === "open_dialog" ? JSON.stringify([path]) : inner(message);
    }, daemon.projectPath);
    // Sessions are made on the selected machine, so the folder is picked once the daemon is online.
    await expect(
      page.locator(".sidebar-entry[data-active=true]", { hasText: "test-box" }).locator(".device-dot"),
    ).toHaveAttribute("data-online", "true", { timeout: 20_000 });
    await page.getByRole("button", { name: "Code", exact: true }).click();
    await page.locator("[data-part=empty-state] button.btn", { hasText: "Выбрать папку" }).click();
    await expect(page.locator(".project-strip")).toContainText(daemon.projectPath, { timeout: 15_000 });
    return daemon;
  } catch (error) {
    await daemon.stop();
    throw error;
  }
}

/** Types a message into the composer and sends it with Enter. */
export async function send(page: Page, text: string) {
  const input = page.getByRole("textbox", { name: "Сообщение..." });
  await input.fill(text);
  await input.press("Enter");
}
