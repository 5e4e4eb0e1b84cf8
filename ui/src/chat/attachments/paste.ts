// Images carried by a paste into the composer. The text of the same paste is left to go in as
// usual: a rich copy (a web page, a document) carries both, and the user meant the text too.
import type { Attachment } from "../../conversation/types";

/** Standard base64 of the bytes, built in slices so a large screenshot does not overflow the stack. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  const SLICE = 0x8000;
  for (let i = 0; i < bytes.length; i += SLICE) {
    binary += String.fromCharCode(...bytes.subarray(i, i + SLICE));
  }
  return btoa(binary);
}

/** "paste-", the time in milliseconds, "." and the MIME subtype ("png" when there is none). */
export function pastedImageName(mimeType: string, now: number): string {
  const subtype = mimeType.split("/")[1]?.split(";")[0]?.trim();
  return `paste-${now}.${subtype || "png"}`;
}

type PasteLike = { clipboardData: Pick<DataTransfer, "items"> | null };

/**
 * The images of a paste as attachments. The clipboard can only be read while the event is being
 * dispatched, so the files are taken at once and read afterwards.
 */
export async function attachmentsFromPaste(event: PasteLike, now: () => number = Date.now): Promise<Attachment[]> {
  const files: File[] = [];
  const items = event.clipboardData?.items;
  for (let i = 0; items && i < items.length; i++) {
    const item = items[i];
    if (item.kind !== "file" || !item.type.startsWith("image/")) continue;
    const file = item.getAsFile();
    if (file) files.push(file);
  }
  const attachments: Attachment[] = [];
  for (const file of files) {
    const mimeType = file.type || "image/png";
    const base64 = bytesToBase64(new Uint8Array(await file.arrayBuffer()));
    attachments.push({ name: pastedImageName(mimeType, now()), type: "image", mimeType, base64 });
  }
  return attachments;
}
