// Images carried by a paste into the composer. The text of the same paste is left to go in as
// usual: a rich copy (a web page, a document) carries both, and the user meant the text too.
import { MAX_ATTACHMENT_BYTES } from "../../conversation/attachment-rules";
import { takeBatch } from "./host-files";
import type { ReadAttachment } from "./read-files";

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
 * dispatched, so the files are taken at once and read afterwards. An image over the size limit is
 * not encoded at all: it is returned refused, to be named to the user like any other file left out.
 */
export async function attachmentsFromPaste(event: PasteLike, now: () => number = Date.now): Promise<ReadAttachment[]> {
  const files: File[] = [];
  const items = event.clipboardData?.items;
  for (let i = 0; items && i < items.length; i++) {
    const item = items[i];
    if (item.kind !== "file" || !item.type.startsWith("image/")) continue;
    const file = item.getAsFile();
    if (file) files.push(file);
  }
  const attachments: ReadAttachment[] = [];
  for (const file of files) {
    const mimeType = file.type || "image/png";
    const entry = { name: pastedImageName(mimeType, now()), type: "image" as const, mimeType, path: "", size: file.size };
    if (file.size > MAX_ATTACHMENT_BYTES) {
      attachments.push({ ...entry, refusal: { name: entry.name, reason: "tooLarge" } });
      continue;
    }
    attachments.push({ ...entry, base64: bytesToBase64(new Uint8Array(await file.arrayBuffer())) });
  }
  return attachments;
}

/** Attaches the images of a paste, and names the ones the limits keep out. */
export async function takePaste(event: PasteLike): Promise<void> {
  const read = await attachmentsFromPaste(event);
  if (read.length > 0) takeBatch(read);
}
