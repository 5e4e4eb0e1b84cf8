// Notices the window writes into the conversation itself (effort changes, compaction). They look
// like answers but carry ids beginning "system-", which keeps them away from the model and the
// service.

import { addStrings, countTextIn, translateIn, type Lang } from "../shared/i18n/i18n";
import { REMOVED_MESSAGES } from "./strings";
import type { ChatMessage } from "./types";

addStrings({
  "chat.tooFewToCompact": { ru: "Слишком мало сообщений для сжатия.", en: "Too few messages to compact." },
  // The English notice names the level as typed ("auto" included); the Russian one in words.
  "chat.effortSet": { ru: "Усилие: **{level}**", en: "Effort set to **{level}**" },
  "chat.compacted": { ru: "Контекст сжат: {removed}, {kept} осталось.", en: "Context compacted: {removed}, {kept} remaining." },
});

export const EFFORT_LEVELS = ["min", "low", "medium", "high", "max"] as const;
export type EffortLevel = (typeof EFFORT_LEVELS)[number];

/** The notice of a changed effort level, in the given language. */
export function effortNotice(level: EffortLevel | null, lang: Lang): string {
  const word = level ?? "auto";
  return translateIn(lang, "chat.effortSet").replace("{level}", lang === "ru" ? translateIn(lang, `effort.${word}`) : word);
}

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
  if (messages.length < 4) return [...messages, localNotice(translateIn(lang, "chat.tooFewToCompact"), now)];
  const kept = [messages[0], ...messages.slice(Math.max(1, messages.length - 8))];
  const removed = messages.length - kept.length;
  // The removed count takes its plural form: "5 сообщений удалено" but "1 сообщение удалено".
  const text = translateIn(lang, "chat.compacted")
    .replace("{removed}", countTextIn(lang, removed, REMOVED_MESSAGES))
    .replace("{kept}", String(kept.length));
  return [...kept, localNotice(text, now)];
}
