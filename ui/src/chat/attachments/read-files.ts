// Reads chosen or dropped files into attachments through the host, one after another so that the
// chips keep the order of the paths. The store's limits are applied as each file is read, so that
// a file that cannot fit is never read in full: once ten files wait, the rest are not read at all,
// and a file that the files before it push over 20 MB is left out while later, smaller ones still
// go in. A file the host would not read (not handed over by the host, too large, not text) is left
// out of the batch too, and every file left out is named to the user: a chip without content would
// look attached and send nothing.
import { admitAttachments, type AttachmentRefusal } from "../../conversation/attachment-rules";
import type { Attachment } from "../../conversation/types";
import { classifyAttachment, fileNameOf, type Arrival } from "./classify";

/** A file's content as the host answers it; the field that does not apply is null. */
export type FileContent = { base64: unknown; text: unknown; size: unknown };

export type FileReader = {
  base64: (path: string) => Promise<FileContent>;
  text: (path: string) => Promise<FileContent>;
};

/** An attachment with the path and size it came from, and why it was left out if it was; the
 * store is given none of these. */
export type ReadAttachment = Attachment & { path: string; size: number; refusal?: AttachmentRefusal };

function reasonOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Why the host would not read a file, from its answer. The host's own refusals have texts of
 * their own; anything else passes on the host's reason. */
export function hostRefusal(name: string, reason: string): AttachmentRefusal {
  if (reason.includes("only files chosen in the open dialog or dropped on the window")) return { name, reason: "notChosen" };
  if (reason.includes("MB limit for attachments")) return { name, reason: "tooLarge" };
  return { name, reason: "unreadable", detail: reason };
}

function unread(path: string, arrival: Arrival): ReadAttachment {
  return { ...classifyAttachment(fileNameOf(path), arrival), name: fileNameOf(path), path, size: 0 };
}

async function readOne(
  path: string,
  arrival: Arrival,
  reader: FileReader,
  log: (...parts: unknown[]) => void,
): Promise<ReadAttachment> {
  const entry = unread(path, arrival);
  // A file of an unknown kind is read too, dropped or picked: only its content tells the store how
  // much it weighs, and a chip that skipped the size limit would promise a file the message
  // cannot carry.
  try {
    if (entry.type === "text") {
      const answer = await reader.text(path);
      if (typeof answer?.text !== "string") throw `the host answered without text`;
      return { ...entry, textContent: answer.text, size: typeof answer.size === "number" ? answer.size : answer.text.length };
    }
    const answer = await reader.base64(path);
    if (typeof answer?.base64 !== "string") throw `the host answered without data`;
    const size = typeof answer.size === "number" ? answer.size : Math.ceil(answer.base64.length * 0.75);
    return { ...entry, base64: answer.base64, size };
  } catch (error) {
    log(arrival === "dropped" ? "Drop read error:" : `Failed to read ${path}`, error);
    return { ...entry, refusal: hostRefusal(entry.name, reasonOf(error)) };
  }
}

/**
 * Reads the files at `paths` in order. `pending` is what already waits in the store. Each file
 * read is taken or left out by the store's own rule against what waits and what was taken before
 * it; the ones left out carry their refusal and no content.
 */
export async function readAttachments(
  paths: readonly string[],
  arrival: Arrival,
  pending: readonly Attachment[],
  reader: FileReader,
  log: (...parts: unknown[]) => void = console.error,
): Promise<ReadAttachment[]> {
  const taken: Attachment[] = [...pending];
  const read: ReadAttachment[] = [];
  for (const path of paths) {
    // With no room left the count alone refuses the file, and its bytes are not fetched.
    const blank = unread(path, arrival);
    if (admitAttachments(taken, [blank]).accepted.length === 0) {
      read.push({ ...blank, refusal: { name: blank.name, reason: "count" } });
      continue;
    }
    const attachment = await readOne(path, arrival, reader, log);
    if (attachment.refusal === undefined) {
      const [refusal] = admitAttachments(taken, [attachment]).refused;
      if (refusal !== undefined) {
        read.push({ ...blank, refusal });
        continue;
      }
      taken.push(attachment);
    }
    read.push(attachment);
  }
  return read;
}

/** Splits a read batch into what goes to the store and the files left out, in path order. */
export function settleBatch(read: readonly ReadAttachment[]): { attachments: Attachment[]; refused: AttachmentRefusal[] } {
  const refused = read.flatMap((a) => (a.refusal !== undefined ? [a.refusal] : []));
  const attachments = read.filter((a) => a.refusal === undefined).map(forStore);
  return { attachments, refused };
}

/** What the store keeps of an attachment: never the path or the size. */
export function forStore({ name, type, mimeType, base64, textContent }: Attachment): Attachment {
  const attachment: Attachment = { name, type, mimeType };
  if (base64 !== undefined) attachment.base64 = base64;
  if (textContent !== undefined) attachment.textContent = textContent;
  return attachment;
}
