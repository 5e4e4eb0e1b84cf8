// Reads chosen or dropped files into attachments through the host, one after another so that the
// chips keep the order of the paths. The store's limits are checked as each file is read: once
// the batch is sure to be refused, nothing more is read, and the batch is handed on as it stands
// so that the store refuses it with its own message. A file the host would not read (not handed
// over by the host, too large, not text) is left out of the batch and told to the user: a chip
// without content would look attached and send nothing.
import { attachmentSize, MAX_ATTACHMENT_BYTES, MAX_ATTACHMENTS } from "../../conversation/conversation-store";
import type { Attachment } from "../../conversation/types";
import { translate } from "../../shell/i18n";
import { classifyAttachment, fileNameOf, type Arrival } from "./classify";

/** A file's content as the host answers it; the field that does not apply is null. */
export type FileContent = { base64: unknown; text: unknown; size: unknown };

export type FileReader = {
  base64: (path: string) => Promise<FileContent>;
  text: (path: string) => Promise<FileContent>;
};

/** An attachment with the path and size it came from, and why it could not be read if it could
 * not; the store is given none of these. */
export type ReadAttachment = Attachment & { path: string; size: number; failure?: string };

function reasonOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** What the user is told about a file that was not attached, in the interface's language. The
 * host's own refusals have texts of their own; anything else passes on the host's reason. */
export function failureNotice(name: string, reason: string): string {
  let key = "attach.unreadable";
  if (reason.includes("only files chosen in the open dialog or dropped on the window")) key = "attach.notChosen";
  else if (reason.includes("MB limit for attachments")) key = "attach.tooLarge";
  return translate(key).replace("{name}", name).replace("{reason}", reason);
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
  // A dropped file of an unknown kind is listed without being read: the user did not choose it
  // in a dialog, and its bytes would only count against the size limit.
  if (arrival === "dropped" && entry.type === "other") return entry;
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
    return { ...entry, failure: reasonOf(error) };
  }
}

/**
 * Reads the files at `paths` in order. `pending` is what already waits in the store; the reads
 * stop at the first file that makes the batch break a limit, and that file is the last one
 * returned, so handing the result to the store yields the store's refusal.
 */
export async function readAttachments(
  paths: readonly string[],
  arrival: Arrival,
  pending: readonly Attachment[],
  reader: FileReader,
  log: (...parts: unknown[]) => void = console.error,
): Promise<ReadAttachment[]> {
  // Too many files is known before a single byte is read.
  if (pending.length + paths.length > MAX_ATTACHMENTS) return paths.map((path) => unread(path, arrival));
  let total = pending.reduce((sum, a) => sum + attachmentSize(a), 0);
  const read: ReadAttachment[] = [];
  for (const path of paths) {
    const attachment = await readOne(path, arrival, reader, log);
    read.push(attachment);
    total += attachmentSize(attachment);
    if (total > MAX_ATTACHMENT_BYTES) break;
  }
  return read;
}

/** Splits a read batch into what goes to the store and the notice for the files left out. */
export function settleBatch(read: readonly ReadAttachment[]): { attachments: Attachment[]; notice: string | null } {
  const failed = read.filter((a) => a.failure !== undefined);
  const attachments = read.filter((a) => a.failure === undefined).map(forStore);
  if (failed.length === 0) return { attachments, notice: null };
  const [first] = failed;
  let notice = failureNotice(first.name, first.failure ?? "");
  if (failed.length > 1) notice += ` ${translate("attach.moreFailed").replace("{count}", String(failed.length - 1))}`;
  return { attachments, notice };
}

/** What the store keeps of an attachment: never the path or the size. */
export function forStore({ name, type, mimeType, base64, textContent }: Attachment): Attachment {
  const attachment: Attachment = { name, type, mimeType };
  if (base64 !== undefined) attachment.base64 = base64;
  if (textContent !== undefined) attachment.textContent = textContent;
  return attachment;
}
