// Dictation in Chromium against the reference service: a recording from the browser's fake
// microphone is transcribed by the service and added to what was typed.
import { expect, test } from "./fixtures";
import { snap } from "./harness/snap";
import { openChat } from "./attachments-support";

// A fake microphone needs the browser started with it, which only a file-wide setting can do.
test.use({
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
      "--use-fake-device-for-media-stream",
      "--use-fake-ui-for-media-stream",
    ],
  },
  permissions: ["local-network-access", "microphone"],
});

test("records the microphone, shows the timer and appends the service's transcript", async ({
  page,
  service,
  serviceRequests,
}) => {
  const token = await service.userToken("ivy@example.com");
  // The recorder path is the one the desktop's web view offers; Chromium's recogniser is hidden.
  await page.addInitScript(() => {
    delete (window as unknown as Record<string, unknown>).webkitSpeechRecognition;
    delete (window as unknown as Record<string, unknown>).SpeechRecognition;
  });
  await openChat(page, service.origin, token, { dialog: [], files: {} });
  const input = page.getByRole("textbox").first();
  await input.fill("Заметка:");
  await page.getByRole("button", { name: "Голосовой ввод" }).click();
  const timer = page.locator('[data-part="recording"]');
  await expect(timer).toContainText("0:01", { timeout: 5000 });
  await snap(page, "attachments-recording");
  await page.getByRole("button", { name: "Остановить запись" }).click();
  await expect(timer).toBeHidden();
  await expect(input).toHaveValue(/^Заметка: Тестовая расшифровка: голосовое сообщение, \d+ байт звука\.$/);
  const upload = serviceRequests.find((r) => r.path.startsWith("/audio/transcribe"));
  expect(upload?.path).toBe("/audio/transcribe?lang=ru");
  expect(upload?.headers.authorization).toBe(`Bearer ${token}`);
});
