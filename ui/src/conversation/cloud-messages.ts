// What a Chat-mode turn does to messages apart from the turn itself: the title a stored
// conversation gets, the form the service keeps a message in, and the local ids of new messages.
import type { ChatMessage } from "./types";

export const TITLE_LENGTH = 50;

/** Local notices (ids "system-…") belong to this window only: never sent, never saved. */
export const isLocalNotice = (message: ChatMessage) => message.id.startsWith("system-");

/** The first 50 UTF-16 units of a title, without half of a character made of two units. */
export function cutTitle(text: string): string {
  const cut = text.slice(0, TITLE_LENGTH);
  const last = cut.charCodeAt(cut.length - 1);
  return cut.length === TITLE_LENGTH && last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

/**
 * The form in which the service keeps a message. An answer cut short keeps its reason, and a
 * question that was not sent its mark, so that the conversation opened later tells the same.
 */
export function storedContent(message: ChatMessage): Record<string, unknown> {
  if (message.role === "user") {
    const content: Record<string, unknown> = { text: message.text ?? "" };
    if (message.attachments) content.attachments = message.attachments;
    if (message.delivery === "failed") content.delivery = "failed";
    return content;
  }
  const content: Record<string, unknown> = { blocks: message.blocks ?? [] };
  if (message.interrupted) content.interrupted = message.interrupted;
  return content;
}

export const hasBlocks = (message: ChatMessage | null): message is ChatMessage => (message?.blocks ?? []).length > 0;

export const isCancellation = (error: unknown, signal: AbortSignal) =>
  signal.aborted || (error instanceof Error && error.name === "AbortError");

export function newConversationKey(now: number): string {
  const random =
    globalThis.crypto?.randomUUID?.() ?? `${Math.random().toString(36).slice(2)}${Math.random().toString(36).slice(2)}`;
  return `conv-${now}-${random}`;
}

/**
 * A local id from the time that no message of the conversation has yet. Saves name messages by
 * their id, so two turns within one millisecond must not share one.
 */
export function unusedId(prefix: string, now: number, messages: readonly ChatMessage[]): string {
  let stamp = now;
  while (messages.some((m) => m.id === `${prefix}${stamp}`)) stamp += 1;
  return `${prefix}${stamp}`;
}
