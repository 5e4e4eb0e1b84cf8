// Attachments and dictation in the composer, in Chromium against the reference service: files
// picked through the host's dialog, dropped on the window (the host's drag-and-drop events) and
// pasted; the limits; and a recording from Chromium's fake microphone transcribed by the service.
import type { Page } from "@playwright/test";
import { currentScreen, expect, test } from "./fixtures";
import { openApp } from "./harness/app";
import { snap } from "./harness/snap";

// A one-pixel PNG, so that the thumbnail has a real image to draw.
const PIXEL = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

type FakeFiles = { dialog: string[]; files: Record<string, { base64?: string; text?: string }> };

/**
 * Adds the dialog and the file-reading commands to the host stand-in: the stand-in is installed
 * by a later script, so its bridge is wrapped as it is put in place.
 */
function installFakeFiles(fake: FakeFiles) {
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
          if (cmd === "read_file_as_text" && file.text === undefined) throw new Error(`Failed to read ${args.path}: stream did not contain valid UTF-8`);
          const base64 = file.base64 ?? btoa(unescape(encodeURIComponent(file.text ?? "")));
          return JSON.stringify(cmd === "read_file_as_text" ? { base64: null, text: file.text, size: file.text!.length } : { base64, text: null, size: Math.ceil((base64.length * 3) / 4) });
        }
        return original(message);
      };
      bridge = value;
    },
  });
}

async function openChat(page: Page, origin: string, token: string, fake: FakeFiles) {
  await page.addInitScript(installFakeFiles, fake);
  await openApp(page, { serviceOrigin: origin, host: { files: { user_token: token, machine_token: "mt" } } });
  await expect(currentScreen(page)).toHaveAttribute("data-screen", "chat", { timeout: 15_000 });
}

const chips = (page: Page) => page.locator('[data-part="attachments"] > *');
const dragDrop = (page: Page, type: string, paths: string[] = []) =>
  page.evaluate(([type, paths]) => window.dispatchEvent(new CustomEvent("velkari:drag-drop", { detail: { type, paths } })), [type, paths] as const);

test.describe("attachments", () => {
  test("picks files through the host, reads each by its kind and removes a chip", async ({ page, service }) => {
    const token = await service.userToken("ivy@example.com");
    await openChat(page, service.origin, token, {
      dialog: ["/home/ivy/shot.png", "C:\\Users\\ivy\\notes.md", "/home/ivy/run.sh", "/home/ivy/gone.txt"],
      files: { "/home/ivy/shot.png": { base64: PIXEL }, "C:\\Users\\ivy\\notes.md": { text: "# Notes" }, "/home/ivy/run.sh": { text: "echo hi" } },
    });
    await page.getByRole("button", { name: "Attach files" }).click();
    await expect(chips(page)).toHaveCount(4);
    expect(await page.evaluate(() => (window as unknown as { __fileReads: string[] }).__fileReads)).toEqual([
      "read_file_as_base64 /home/ivy/shot.png",
      "read_file_as_text C:\\Users\\ivy\\notes.md",
      "read_file_as_text /home/ivy/run.sh",
      "read_file_as_text /home/ivy/gone.txt",
    ]);
    await expect(chips(page).nth(0).locator("img")).toHaveAttribute("src", /^data:image\/png;base64,/);
    await expect(chips(page).nth(1)).toContainText("notes.md");
    await expect(chips(page).nth(3)).toContainText("gone.txt");
    const box = await chips(page).nth(0).boundingBox();
    expect([Math.round(box!.width), Math.round(box!.height)]).toEqual([64, 64]);
    await snap(page, "attachments-row");

    await page.getByRole("button", { name: "Remove notes.md" }).click();
    await expect(chips(page)).toHaveCount(3);
    await expect(chips(page).nth(1)).toContainText("run.sh");
  });

  test("refuses an eleventh file before reading any of the batch", async ({ page, service }) => {
    const token = await service.userToken("ivy@example.com");
    const paths = Array.from({ length: 11 }, (_, i) => `/d/f${i}.txt`);
    await openChat(page, service.origin, token, { dialog: paths, files: Object.fromEntries(paths.map((p) => [p, { text: "x" }])) });
    await page.getByRole("button", { name: "Attach files" }).click();
    await expect(page.getByText("Maximum 10 files allowed")).toBeVisible();
    await expect(chips(page)).toHaveCount(0);
    expect(await page.evaluate(() => (window as unknown as { __fileReads: string[] }).__fileReads)).toEqual([]);
  });

  test("shows the overlay while files hover and attaches a drop, ignoring a repeat within 500 ms", async ({ page, service }) => {
    const token = await service.userToken("ivy@example.com");
    await openChat(page, service.origin, token, {
      dialog: [],
      files: { "/drop/a.png": { base64: PIXEL }, "/drop/b.json": { text: "{}" }, "/drop/c.sh": { text: "ls" } },
    });
    const overlay = page.locator('[data-part="drop-overlay"]');
    await dragDrop(page, "enter");
    await expect(overlay).toBeVisible();
    await expect(overlay).toHaveText("Drop files here");
    await snap(page, "attachments-drop-overlay");
    await dragDrop(page, "leave");
    await expect(overlay).toBeHidden();

    await dragDrop(page, "enter");
    await dragDrop(page, "drop", ["/drop/a.png", "/drop/b.json", "/drop/c.sh"]);
    await dragDrop(page, "drop", ["/drop/b.json"]);
    await expect(overlay).toBeHidden();
    await expect(chips(page)).toHaveCount(3);
    await expect(chips(page).nth(2)).toHaveAttribute("data-type", "other");
    // A dropped script is listed without being read.
    expect(await page.evaluate(() => (window as unknown as { __fileReads: string[] }).__fileReads)).toEqual([
      "read_file_as_base64 /drop/a.png",
      "read_file_as_text /drop/b.json",
    ]);
    await page.waitForTimeout(550);
    await dragDrop(page, "drop", ["/drop/b.json"]);
    await expect(chips(page)).toHaveCount(4);
  });

  test("turns a pasted image into a chip named after the paste", async ({ page, service }) => {
    const token = await service.userToken("ivy@example.com");
    await openChat(page, service.origin, token, { dialog: [], files: {} });
    await page.getByRole("textbox").first().focus();
    await page.evaluate((pixel) => {
      const bytes = Uint8Array.from(atob(pixel), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], "image.png", { type: "image/png" }));
      data.setData("text/plain", "caption");
      document.activeElement!.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, PIXEL);
    await expect(chips(page)).toHaveCount(1);
    await expect(chips(page).first()).toHaveAttribute("title", /^paste-\d+\.png$/);
  });
});

test.describe("dictation", () => {
  test.use({
    launchOptions: {
      executablePath: process.env.VELKARI_CHROMIUM ?? "/usr/bin/chromium",
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--no-first-run",
        "--disable-background-networking",
        "--use-fake-device-for-media-stream",
        "--use-fake-ui-for-media-stream",
      ],
    },
    permissions: ["local-network-access", "microphone"],
  });

  test("records the microphone, shows the timer and appends the service's transcript", async ({ page, service, serviceRequests }) => {
    const token = await service.userToken("ivy@example.com");
    // The recorder path is the one the desktop's web view offers; Chromium's recogniser is hidden.
    await page.addInitScript(() => {
      delete (window as unknown as Record<string, unknown>).webkitSpeechRecognition;
      delete (window as unknown as Record<string, unknown>).SpeechRecognition;
    });
    await openChat(page, service.origin, token, { dialog: [], files: {} });
    const input = page.getByRole("textbox").first();
    await input.fill("Заметка:");
    await page.getByRole("button", { name: "Voice input" }).click();
    const timer = page.locator('[data-part="recording"]');
    await expect(timer).toContainText("0:01", { timeout: 5000 });
    await snap(page, "attachments-recording");
    await page.getByRole("button", { name: "Stop recording" }).click();
    await expect(timer).toBeHidden();
    await expect(input).toHaveValue(/^Заметка: Тестовая расшифровка: голосовое сообщение, \d+ байт звука\.$/);
    const upload = serviceRequests.find((r) => r.path.startsWith("/audio/transcribe"));
    expect(upload?.path).toBe("/audio/transcribe?lang=ru");
    expect(upload?.headers.authorization).toBe(`Bearer ${token}`);
  });
});
