// Notices the window writes into the conversation itself (effort changes, compaction). They look
// like answers but carry ids beginning "system-", which keeps them away from the model and the
// service.

import type { Lang } from "../shared/i18n/i18n";
import type { ChatMessage } from "./types";

export const EFFORT_LEVELS = ["min", "low", "medium", "high", "max"] as const;
export type EffortLevel = (typeof EFFORT_LEVELS)[number];

export function localNotice(text: string, now: number): ChatMessage {
  return {
    id: `system-${now}`,
    role: "assistant",
    blocks: [{ type: "text", text }],
    createdAt: new Date(now),
    completedAt: new Date(now),
  };
}

/**
 * Reads an effort level as the user may type it: any case, surrounding blanks, "med" for
 * "medium". Null stands for automatic ("auto", empty, none); undefined for an unknown word.
 */
export function readEffort(level: string | null): EffortLevel | null | undefined {
  const word = (level ?? "").trim().toLowerCase();
  const mapped = word === "med" ? "medium" : word;
  if (mapped === "" || mapped === "auto") return null;
  return (EFFORT_LEVELS as readonly string[]).includes(mapped) ? (mapped as EffortLevel) : undefined;
}

/** Keeps the first message and the last eight, followed by a notice of what was removed. */
export function compactMessages(messages: ChatMessage[], lang: Lang, now: number): ChatMessage[] {
  const russian = lang === "ru";
  if (messages.length < 4) {
    return [...messages, localNotice(russian ? "Слишком мало сообщений для сжатия." : "Too few messages to compact.", now)];
  }
  const kept = [messages[0], ...messages.slice(Math.max(1, messages.length - 8))];
  const removed = messages.length - kept.length;
  const text = russian
    ? `Контекст сжат: ${removed} сообщений удалено, ${kept.length} осталось.`
    : `Context compacted: ${removed} messages removed, ${kept.length} remaining.`;
  return [...kept, localNotice(text, now)];
}
