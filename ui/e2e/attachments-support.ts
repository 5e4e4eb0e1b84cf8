// Shared set-up of the attachment journeys: a signed-in chat screen whose host stand-in also
// answers the open dialog and the file-reading commands from a table of files.
import type { Page } from "@playwright/test";
import { currentScreen, expect } from "./fixtures";
import { openApp } from "./harness/app";

// A one-pixel PNG, so that the thumbnail has a real image to draw.
export const PIXEL = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

/** A file answers with its content, or with `refusal`, the reason the host gives for not reading it. */
export type FakeFiles = { dialog: string[]; files: Record<string, { base64?: string; text?: string; refusal?: string }> };

/**
 * Adds the dialog and the file-reading commands to the host stand-in: the stand-in is installed
 * by a later script, so its bridge is wrapped as it is put in place.
 */
export function installFakeFiles(fake: FakeFiles) {
  const reads: string[] = [];
  (window as unknown as { __fileReads: string[] }).__fileReads = reads;
  let bridge: unknown;
  Object.defineProperty(window, "webkit", {
    configurable: true,
    get: () => bridge,
    set(value: { messageHandlers: { velkari: { postMessage: (m: unknown) => Promise<unknown> } } }) {
      const original = value.messageHandlers.velkari.postMessage;
      value.messageHandlers.velkari.postMessage = async (message: unknown) => {
        const { cmd, facility, args = {} } = message as { cmd?: string; facility?: string; args?: { path?: string } };
        if (facility === "open_dialog") {
          void original(message);
          return JSON.stringify(fake.dialog);
        }
        if (cmd === "read_file_as_base64" || cmd === "read_file_as_text") {
          reads.push(`${cmd} ${args.path}`);
          const file = fake.files[args.path ?? ""];
          if (!file) throw new Error(`Failed to read ${args.path}: No such file or directory (os error 2)`);
          if (file.refusal !== undefined) throw new Error(`Failed to read ${args.path}: ${file.refusal}`);
          if (cmd === "read_file_as_text" && file.text === undefined)
            throw new Error(`Failed to read ${args.path}: stream did not contain valid UTF-8`);
          const base64 = file.base64 ?? btoa(unescape(encodeURIComponent(file.text ?? "")));
          return JSON.stringify(
            cmd === "read_file_as_text"
              ? { base64: null, text: file.text, size: file.text!.length }
              : { base64, text: null, size: Math.ceil((base64.length * 3) / 4) },
          );
        }
        return original(message);
      };
      bridge = value;
    },
  });
}

export async function openChat(page: Page, origin: string, token: string, fake: FakeFiles) {
  await page.addInitScript(installFakeFiles, fake);
  await openApp(page, { serviceOrigin: origin, host: { files: { user_token: token, machine_token: "mt" } } });
  await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 15_000 });
}
