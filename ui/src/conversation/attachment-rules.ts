// The limits on the files of one message, and how a message's files travel to an agent session:
// text files inside the content under a header each, images beside it, other files not at all.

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
