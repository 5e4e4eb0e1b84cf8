// Turns the messages of a stored conversation, as the service returns them, back into the
// conversation's message model. The service hands back what an earlier run saved, which may be
// damaged or come from another client, so every field is checked before it is used.

import type { Attachment, ChatMessage, InterruptReason, MessageBlock } from "./types";

const INTERRUPT_REASONS: readonly string[] = ["connection", "daemon", "error", "stopped"] satisfies InterruptReason[];

/** Texts of the failure notices an earlier client saved as answers; they are not history. */
const FAILURE_NOTICES = ["Не удалось подключиться", "Connection lost", "Cloud error"];

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function readDate(value: unknown): Date {
  const date = new Date(typeof value === "string" || typeof value === "number" ? value : NaN);
  // A missing or unreadable time must not make the views format "Invalid Date".
  return Number.isNaN(date.getTime()) ? new Date(0) : date;
}

function readAttachments(value: unknown): Attachment[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const attachments = value.filter(
    (a): a is Attachment =>
      isObject(a) && typeof a.name === "string" && (a.type === "image" || a.type === "text" || a.type === "other"),
  );
  return attachments.length > 0 ? attachments : undefined;
}

const BLOCK_TYPES = new Set(["text", "thinking", "tool_use", "image", "ask_user", "agent"]);

/** Keeps the blocks whose type the views know; a tool block saved without a status finished. */
function readBlocks(value: unknown): MessageBlock[] {
  if (!Array.isArray(value)) return [];
  const blocks: MessageBlock[] = [];
  for (const block of value) {
    if (!isObject(block) || typeof block.type !== "string" || !BLOCK_TYPES.has(block.type)) continue;
    if (block.type === "text" && typeof block.text !== "string") continue;
    if (block.type === "tool_use" && typeof block.status !== "string") {
      blocks.push({ ...block, status: "success" } as MessageBlock);
    } else {
      blocks.push(block as MessageBlock);
    }
  }
  return blocks;
}

function isFailureNotice(blocks: unknown): boolean {
  if (!Array.isArray(blocks) || blocks.length !== 1) return false;
  const only = blocks[0];
  return (
    isObject(only) &&
    only.type === "text" &&
    typeof only.text === "string" &&
    FAILURE_NOTICES.some((notice) => (only.text as string).includes(notice))
  );
}

export function storedMessagesToConversation(stored: unknown): ChatMessage[] {
  if (!Array.isArray(stored)) return [];
  const messages: ChatMessage[] = [];
  for (const entry of stored) {
    if (!isObject(entry)) continue;
    const content = isObject(entry.content) ? entry.content : {};
    const id = typeof entry.id === "string" || typeof entry.id === "number" ? String(entry.id) : `stored-${messages.length}`;
    const createdAt = readDate(entry.created_at);
    const clientId =
      typeof entry.client_id === "string" && entry.client_id !== "" && entry.client_id.length <= 128 ? entry.client_id : null;
    if (entry.role === "user") {
      const message: ChatMessage = { id, role: "user", text: typeof content.text === "string" ? content.text : "", createdAt };
      const attachments = readAttachments(content.attachments);
      if (attachments) message.attachments = attachments;
      // A question saved while it could not be sent is still not sent when it is opened again.
      if (content.delivery === "failed") message.delivery = "failed";
      if (clientId) message.clientId = clientId;
      messages.push(message);
    } else if (entry.role === "assistant") {
      if (isFailureNotice(content.blocks)) continue;
      const message: ChatMessage = { id, role: "assistant", blocks: readBlocks(content.blocks), createdAt };
      if (clientId) message.clientId = clientId;
      // An answer that was cut short keeps its mark, so it never reads as finished later.
      if (typeof content.interrupted === "string") {
        message.interrupted = (
          INTERRUPT_REASONS.includes(content.interrupted) ? content.interrupted : "error"
        ) as InterruptReason;
      }
      messages.push(message);
    }
  }
  return messages;
}
