// Saving the conversation to a file through the host's save dialog. The file's name decides the
// format, so the dialog itself is where the user chooses: a name ending in ".json" is written as
// JSON that loads back, anything else as Markdown. The host lets the page write only the path the
// dialog has just returned, once.
import type { ChatMessage } from "../../conversation/types";
import type { Lang } from "../../shared/i18n/i18n";
import { conversationJson } from "./export-json";
import { conversationMarkdown } from "./export-markdown";

export type ExportFormat = "markdown" | "json";

export type SaveHost = {
  saveDialog: (options: { title?: string; defaultName?: string }) => Promise<string | null>;
  writeTextFile: (path: string, text: string) => Promise<unknown>;
};

export type ExportOutcome =
  | { kind: "empty" }
  | { kind: "cancelled" }
  /** The host does not offer a save dialog at all (an older host, or a stand-in for one). */
  | { kind: "no-dialog" }
  | { kind: "saved"; path: string; format: ExportFormat }
  | { kind: "failed"; error: string };

export const formatOfPath = (path: string): ExportFormat => (/\.json$/i.test(path) ? "json" : "markdown");

export async function exportToFile(
  messages: readonly ChatMessage[],
  format: ExportFormat,
  host: SaveHost,
  options: { lang: Lang; title?: string },
): Promise<ExportOutcome> {
  const { lang, title } = options;
  if (messages.length === 0) return { kind: "empty" };
  const defaultName = format === "json" ? "conversation.json" : "conversation.md";
  let path: string | null;
  try {
    path = await host.saveDialog({ ...(title === undefined ? {} : { title }), defaultName });
  } catch (error) {
    const reason = reasonOf(error);
    return lacksSaveDialog(reason) ? { kind: "no-dialog" } : { kind: "failed", error: reason };
  }
  if (path === null) return { kind: "cancelled" };
  try {
    const chosen = formatOfPath(path);
    const text = chosen === "json" ? conversationJson(messages) : conversationMarkdown(messages, lang);
    await host.writeTextFile(path, text);
    return { kind: "saved", path, format: chosen };
  } catch (error) {
    // The host's refusals are already whole sentences ("Failed to write …: …"); keep them as said.
    return { kind: "failed", error: reasonOf(error) };
  }
}

const reasonOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/**
 * Whether the host's refusal of the save dialog means that it has no such facility, rather than
 * that the dialog failed: a host built before the dialog existed refuses it as outside its
 * permission set, and a host that knows no facilities by that name calls it an unknown command.
 * Only these two answers are taken so; any other failure of the dialog is told as it is.
 */
function lacksSaveDialog(reason: string): boolean {
  return /^(Unknown command\b|Not allowed by the permission set\b)/.test(reason) && reason.includes("save_dialog");
}
