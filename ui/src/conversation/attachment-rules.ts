// The limits on the files of one message, what is said about the files they keep out, and how a message's files travel to an agent session:
// text files inside the content under a header each, images beside it, other files not at all.

import { translateWith } from "../shared/i18n/i18n";
import type { RelayImage } from "./protocol";
import type { Attachment } from "./types";

export const MAX_ATTACHMENTS = 10;
export const MAX_ATTACHMENT_BYTES = 20 * 1024 * 1024;

export function attachmentSize(attachment: Attachment): number {
  if (attachment.base64) return Math.ceil(0.75 * attachment.base64.length);
  if (attachment.textContent) return attachment.textContent.length;
  return 0;
}

/** The error text when the waiting files and the new ones together break a limit, else null. */
export function attachmentLimitError(waiting: Attachment[], added: Attachment[]): string | null {
  if (waiting.length + added.length > MAX_ATTACHMENTS) return "Maximum 10 files allowed";
  const total = [...waiting, ...added].reduce((sum, a) => sum + attachmentSize(a), 0);
  if (total > MAX_ATTACHMENT_BYTES) return "Total size exceeds 20MB limit";
  return null;
}

/**
 * Why a file was not attached: the limits of the store ("count", "tooLarge" for a file over the
 * limit on its own, "total" for one that only the files before it push over), or the host's
 * refusal to read it ("notChosen", "tooLarge", or "unreadable" with the host's own words).
 */
export type RefusalReason = "count" | "tooLarge" | "total" | "notChosen" | "unreadable";
export type AttachmentRefusal = { name: string; reason: RefusalReason; detail?: string };

/**
 * Takes the new files in order while they fit beside the waiting ones, and names the rest. A
 * file that does not fit does not stop the ones after it: a small file after a large one still
 * fits, and refusing it too would make the user pick it again for nothing.
 */
export function admitAttachments(
  waiting: readonly Attachment[],
  added: readonly Attachment[],
): { accepted: Attachment[]; refused: AttachmentRefusal[] } {
  const accepted: Attachment[] = [];
  const refused: AttachmentRefusal[] = [];
  let total = waiting.reduce((sum, a) => sum + attachmentSize(a), 0);
  for (const attachment of added) {
    const size = attachmentSize(attachment);
    if (waiting.length + accepted.length >= MAX_ATTACHMENTS) refused.push({ name: attachment.name, reason: "count" });
    else if (size > MAX_ATTACHMENT_BYTES) refused.push({ name: attachment.name, reason: "tooLarge" });
    else if (total + size > MAX_ATTACHMENT_BYTES) refused.push({ name: attachment.name, reason: "total" });
    else {
      accepted.push(attachment);
      total += size;
    }
  }
  return { accepted, refused };
}

const REFUSAL_KEYS: Record<RefusalReason, string> = {
  count: "attach.tooMany",
  tooLarge: "attach.tooLarge",
  total: "attach.overTotal",
  notChosen: "attach.notChosen",
  unreadable: "attach.unreadable",
};

/** How many of the other refused files are named after the first before the rest are counted. */
const NAMED_AFTER_FIRST = 3;

/**
 * One notice, in the interface's language, for every file that was not attached: the first with
 * its reason, the next few by name, and how many more beyond them. Null when nothing was refused.
 */
export function refusalNotice(refused: readonly AttachmentRefusal[]): string | null {
  if (refused.length === 0) return null;
  const [first, ...others] = refused;
  let notice = translateWith(REFUSAL_KEYS[first.reason], { name: first.name, reason: first.detail ?? "" });
  if (others.length === 0) return notice;
  let names = others
    .slice(0, NAMED_AFTER_FIRST)
    .map((r) => r.name)
    .join(", ");
  if (others.length > NAMED_AFTER_FIRST) {
    names = translateWith("attach.andMore", { names, count: others.length - NAMED_AFTER_FIRST });
  }
  notice += ` ${translateWith("attach.alsoNotAttached", { names })}`;
  return notice;
}

export function relayContent(text: string, attachments: Attachment[]): { content: string; images: RelayImage[] } {
  let content = text;
  const images: RelayImage[] = [];
  for (const attachment of attachments) {
    if (attachment.type === "text" && attachment.textContent) {
      content += `\n\n[File: ${attachment.name}]\n${attachment.textContent}`;
    } else if (attachment.type === "image" && attachment.base64) {
      images.push({ base64: attachment.base64, mimeType: attachment.mimeType });
    }
  }
  return { content, images };
}
