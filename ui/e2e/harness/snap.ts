import type { Page } from "@playwright/test";
import { join } from "node:path";

/**
 * Saves a picture of the page when VELKARI_SCREENSHOTS names a folder, so that a person can
 * compare the screens with their intended look; without it nothing is written.
 */
export async function snap(page: Page, name: string) {
  const dir = process.env.VELKARI_SCREENSHOTS;
  if (!dir) return;
  // Let transitions and the fade of a freshly drawn screen settle before the picture.
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(dir, `${name}.png`) });
}
