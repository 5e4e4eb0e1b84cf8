// The two ways the user takes a conversation out of the window: saved to a file through the
// host's save dialog ("/export" and the conversation menu), or copied to the clipboard as
// Markdown. Each tells its outcome through the composer's notice; a dialog the user cancelled
// tells nothing, because nothing happened.
import type { ChatMessage } from "../../conversation/types";
import { hasHost, saveDialog, writeTextFile } from "../../shared/host/host";
import { translate, useLanguageStore } from "../../shared/i18n/i18n";
import { copyText } from "../markdown/clipboard";
import { exportToFile, type ExportOutcome, type SaveHost } from "./export-file";
import { conversationMarkdown } from "./export-markdown";

export type Notify = (text: string, tone: "info" | "error") => void;

export type ExportDeps = {
  /** Whether a desktop host with a save dialog answers this page at all. */
  hasHost: () => boolean;
  host: SaveHost;
  copy: (text: string) => Promise<boolean>;
};

const defaultDeps: ExportDeps = { hasHost, host: { saveDialog, writeTextFile }, copy: copyText };

/** The last part of a path, whichever separator the system uses. */
export const fileName = (path: string): string => path.split(/[\\/]/).pop() || path;

/**
 * Copies the conversation as Markdown. The write starts before anything is awaited, because the
 * web view allows clipboard writes only while the user's click or key is being handled.
 */
export function copyConversation(
  messages: readonly ChatMessage[],
  notify: Notify,
  deps: Pick<ExportDeps, "copy"> = defaultDeps,
  doneText = "chat.exported",
): Promise<void> {
  const markdown = conversationMarkdown(messages, useLanguageStore.getState().lang);
  if (markdown === "") {
    notify(translate("chat.exportEmpty"), "info");
    return Promise.resolve();
  }
  return deps
    .copy(markdown)
    .then((ok) => (ok ? notify(translate(doneText), "info") : notify(translate("chat.exportFailed"), "error")));
}

/** What the notice says about a save; null when it says nothing (the user cancelled). */
export function saveNotice(outcome: ExportOutcome): { text: string; tone: "info" | "error" } | null {
  switch (outcome.kind) {
    case "cancelled":
    case "no-dialog":
      return null;
    case "empty":
      return { text: translate("chat.exportEmpty"), tone: "info" };
    case "saved":
      return { text: `${translate("chat.exportSaved")} ${fileName(outcome.path)}`, tone: "info" };
    case "failed":
      return { text: `${translate("chat.exportSaveFailed")} ${outcome.error}`, tone: "error" };
  }
}

/**
 * Saves the conversation to a file the user picks. A page without the desktop host (the
 * browser during development), or with a host that offers no save dialog, cannot save a file;
 * there the conversation goes to the clipboard instead, and the notice says that it did.
 */
export function saveConversation(
  messages: readonly ChatMessage[],
  notify: Notify,
  deps: ExportDeps = defaultDeps,
): Promise<void> {
  if (!deps.hasHost()) return copyConversation(messages, notify, deps, "chat.exportNoDialog");
  return exportToFile(messages, "markdown", deps.host, {
    lang: useLanguageStore.getState().lang,
    title: translate("chat.saveTitle"),
  }).then((outcome) => {
    if (outcome.kind === "no-dialog") return copyConversation(messages, notify, deps, "chat.exportNoDialog");
    const notice = saveNotice(outcome);
    if (notice !== null) notify(notice.text, notice.tone);
  });
}
