// The host's side of attachments: the open dialog and the two file-reading commands.
import { refusalNotice } from "../../conversation/attachment-rules";
import { useConversationStore } from "../../conversation/conversation-store";
import type { Attachment } from "../../conversation/types";
import { openDialog, readFileAsBase64, readFileAsText } from "../../shared/host/host";
import { translate } from "../../shared/i18n/i18n";
import { readAttachments, settleBatch, type FileReader, type ReadAttachment } from "./read-files";
import "./strings";

export const hostReader: FileReader = {
  base64: readFileAsBase64,
  text: readFileAsText,
};

/** The paths the dialog answered: a single path is a list of one; a cancel is none. */
export function chosenPaths(answer: unknown): string[] {
  if (typeof answer === "string") return answer === "" ? [] : [answer];
  if (!Array.isArray(answer)) return [];
  return answer.filter((path): path is string => typeof path === "string" && path !== "");
}

/**
 * Hands a read batch to the store, and tells the user at the composer about every file left out,
 * the ones the host would not read and the ones the store's limits kept out, in one notice.
 */
export function takeBatch(read: readonly ReadAttachment[]): void {
  const { attachments, refused } = settleBatch(read);
  const limited = attachments.length > 0 ? useConversationStore.getState().addAttachments(attachments) : [];
  const notice = refusalNotice([...refused, ...limited]);
  if (notice !== null) useConversationStore.setState({ error: notice, errorKind: "validation" });
}

/**
 * The paper-clip's file pick: reads the chosen files and hands them to the store itself, so that
 * a notice about a file left out is not cleared by the batch that follows it. Resolves with no
 * attachments left for the caller to add.
 */
export async function pickAttachments(): Promise<Attachment[]> {
  const paths = chosenPaths(await openDialog({ multiple: true, title: translate("attachments.dialogTitle") }));
  if (paths.length === 0) return [];
  takeBatch(await readAttachments(paths, "picked", useConversationStore.getState().pendingAttachments, hostReader));
  return [];
}
