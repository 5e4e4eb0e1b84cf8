// How much of the model's context the conversation fills, estimated from character counts
// (four characters to a token), and the small formats the status bar shows. Pure functions:
// the status bar memoises them on the identity of the message list and the streaming message.
import type { ChatMessage } from "./types";
import { pluralForm, type Lang } from "../shared/i18n/i18n";

export const CONTEXT_TOKENS = 1_000_000;

export type ContextBreakdown = {
  assistantText: number;
  thinking: number;
  toolResults: number;
  toolInputs: number;
  userMessages: number;
};

export type ContextEstimate = {
  percent: number;
  totalTokens: number;
  breakdown: ContextBreakdown;
  duplicateReads: { path: string; count: number }[];
  messageCount: number;
};

const FILE_READING_TOOLS = new Set(["read_file", "read"]);

function compactJsonLength(input: unknown): number {
  if (input === undefined || input === null) return 2;
  try {
    return (JSON.stringify(input) ?? "{}").length;
  } catch {
    // A value that cannot be written as JSON (a cycle) still takes room; count it as empty.
    return 2;
  }
}

export function estimateContext(messages: readonly ChatMessage[], streaming: ChatMessage | null): ContextEstimate {
  const chars: ContextBreakdown = { assistantText: 0, thinking: 0, toolResults: 0, toolInputs: 0, userMessages: 0 };
  const reads = new Map<string, number>();
  const walk = (message: ChatMessage) => {
    if (message.role === "user" && typeof message.text === "string") chars.userMessages += message.text.length;
    for (const block of message.blocks ?? []) {
      if (block.type === "text" && typeof block.text === "string") chars.assistantText += block.text.length;
      else if (block.type === "thinking" && typeof block.thinking === "string") chars.thinking += block.thinking.length;
      else if (block.type === "tool_use") {
        chars.toolInputs += compactJsonLength(block.input);
        const input = block.input as { file_path?: unknown } | null | undefined;
        if (FILE_READING_TOOLS.has(block.name) && typeof input?.file_path === "string") {
          reads.set(input.file_path, (reads.get(input.file_path) ?? 0) + 1);
        }
      }
      const result = (block as { result?: unknown }).result;
      if (typeof result === "string") chars.toolResults += result.length;
    }
  };
  for (const message of messages) walk(message);
  if (streaming) walk(streaming);

  const total = chars.assistantText + chars.thinking + chars.toolResults + chars.toolInputs + chars.userMessages;
  const tokens = (n: number) => Math.ceil(n / 4);
  const totalTokens = tokens(total);
  return {
    percent: Math.min(100, Math.round(totalTokens / 1000) / 10),
    totalTokens,
    breakdown: {
      assistantText: tokens(chars.assistantText),
      thinking: tokens(chars.thinking),
      toolResults: tokens(chars.toolResults),
      toolInputs: tokens(chars.toolInputs),
      userMessages: tokens(chars.userMessages),
    },
    duplicateReads: [...reads].filter(([, count]) => count > 1).map(([path, count]) => ({ path, count })),
    messageCount: messages.length,
  };
}

/** A share in steps of 0.1 written with at most one decimal and no trailing zero. */
export function formatPercent(percent: number): string {
  return String(Math.round(percent * 10) / 10);
}

/** Dollars with four decimals below one cent, so that small sessions do not read as free. */
export function formatCost(usd: number): string {
  return `$${usd < 0.01 ? usd.toFixed(4) : usd.toFixed(2)}`;
}

/** Which form of the word for devices a count takes: Russian has three, English two. */
export function deviceWordKey(count: number, lang: Lang): "status.device" | "status.devicesFew" | "status.devices" {
  const form = pluralForm(count, lang);
  if (form === 0) return "status.device";
  return form === 1 && lang === "ru" ? "status.devicesFew" : "status.devices";
}

/** The last component of a project path, after its last "/" or "\". */
export function lastPathComponent(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}
