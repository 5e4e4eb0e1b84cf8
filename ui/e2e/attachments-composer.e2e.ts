// Attachments in the composer, in Chromium against the reference service: files picked through
// the host's dialog, dropped on the window (the host's drag-and-drop events) and pasted, and the
// limits.
import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";
import { snap } from "./harness/snap";
import { openChat, PIXEL } from "./attachments-support";

const chips = (page: Page) => page.locator('[data-part="attachments"] > *');
const dragDrop = (page: Page, type: string, paths: string[] = []) =>
  page.evaluate(([type, paths]) => window.dispatchEvent(new CustomEvent("velkari:drag-drop", { detail: { type, paths } })), [
    type,
    paths,
  ] as const);

test.describe("attachments", () => {
  test("picks files through the host, reads each by its kind and removes a chip", async ({ page, service }) => {
    const token = await service.userToken("ivy@example.com");
    await openChat(page, service.origin, token, {
      dialog: ["/home/ivy/shot.png", "C:\\Users\\ivy\\notes.md", "/home/ivy/run.sh", "/home/ivy/gone.txt"],
      files: {
        "/home/ivy/shot.png": { base64: PIXEL },
        "C:\\Users\\ivy\\notes.md": { text: "# Notes" },
        "/home/ivy/run.sh": { text: "echo hi" },
      },
    });
    await page.getByRole("button", { name: "Прикрепить файлы" }).click();
    // The host could not read gone.txt: it is left out of the batch and named in the notice,
    // rather than shown as a chip that looks attached and would send nothing.
    await expect(chips(page)).toHaveCount(3);
    await expect(page.getByText(/gone\.txt/)).toBeVisible();
    expect(await page.evaluate(() => (window as unknown as { __fileReads: string[] }).__fileReads)).toEqual([
      "read_file_as_base64 /home/ivy/shot.png",
      "read_file_as_text C:\\Users\\ivy\\notes.md",
      "read_file_as_text /home/ivy/run.sh",
      "read_file_as_text /home/ivy/gone.txt",
    ]);
    await expect(chips(page).nth(0).locator("img")).toHaveAttribute("src", /^data:image\/png;base64,/);
    await expect(chips(page).nth(1)).toContainText("notes.md");
    await expect(chips(page).nth(2)).toContainText("run.sh");
    const box = await chips(page).nth(0).boundingBox();
    expect([Math.round(box!.width), Math.round(box!.height)]).toEqual([64, 64]);
    await snap(page, "attachments-row");

    await page.getByRole("button", { name: "Убрать notes.md" }).click();
    await expect(chips(page)).toHaveCount(2);
    await expect(chips(page).nth(1)).toContainText("run.sh");
  });

  test("takes ten files of eleven and names the eleventh, without reading it", async ({ page, service }) => {
    const token = await service.userToken("ivy@example.com");
    const paths = Array.from({ length: 11 }, (_, i) => `/d/f${i}.txt`);
    await openChat(page, service.origin, token, {
      dialog: paths,
      files: Object.fromEntries(paths.map((p) => [p, { text: "x" }])),
    });
    await page.getByRole("button", { name: "Прикрепить файлы" }).click();
    await expect(page.getByText("Файл «f10.txt» не прикреплён: можно прикрепить не больше 10 файлов.")).toBeVisible();
    await expect(chips(page)).toHaveCount(10);
    expect(await page.evaluate(() => (window as unknown as { __fileReads: string[] }).__fileReads)).toEqual(
      paths.slice(0, 10).map((p) => `read_file_as_text ${p}`),
    );
  });

  test("shows the overlay while files hover and attaches a drop, ignoring a repeat within 500 ms", async ({ page, service }) => {
    const token = await service.userToken("ivy@example.com");
    await openChat(page, service.origin, token, {
      dialog: [],
      files: {
        "/drop/a.png": { base64: PIXEL },
        "/drop/b.json": { text: "{}" },
        "/drop/c.sh": { text: "ls" },
        "/drop/big.bin": { refusal: "the file is 22.0 MB, larger than the 20 MB limit for attachments" },
      },
    });
    const overlay = page.locator('[data-part="drop-overlay"]');
    await dragDrop(page, "enter");
    await expect(overlay).toBeVisible();
    await expect(overlay).toHaveText("Перетащите файлы сюда");
    await snap(page, "attachments-drop-overlay");
    await dragDrop(page, "leave");
    await expect(overlay).toBeHidden();

    await dragDrop(page, "enter");
    await dragDrop(page, "drop", ["/drop/a.png", "/drop/big.bin", "/drop/b.json", "/drop/c.sh"]);
    await dragDrop(page, "drop", ["/drop/b.json"]);
    await expect(overlay).toBeHidden();
    await expect(chips(page)).toHaveCount(3);
    await expect(chips(page).nth(2)).toHaveAttribute("data-type", "other");
    // Files of unknown kind are read too, so that the host's size limit applies to them: the
    // oversized one is named and left out, the rest of the drop is kept.
    await expect(page.getByText("Файл «big.bin» не прикреплён: он больше 20 МБ.")).toBeVisible();
    expect(await page.evaluate(() => (window as unknown as { __fileReads: string[] }).__fileReads)).toEqual([
      "read_file_as_base64 /drop/a.png",
      "read_file_as_base64 /drop/big.bin",
      "read_file_as_text /drop/b.json",
      "read_file_as_base64 /drop/c.sh",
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
      document.activeElement!.dispatchEvent(
        new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }),
      );
    }, PIXEL);
    await expect(chips(page)).toHaveCount(1);
    await expect(chips(page).first()).toHaveAttribute("title", /^paste-\d+\.png$/);
  });
});
