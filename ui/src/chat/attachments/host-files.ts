// The host's side of attachments: the open dialog and the two file-reading commands.
import { useConversationStore } from "../../conversation/conversation-store";
import type { Attachment } from "../../conversation/types";
import { openDialog, readFileAsBase64, readFileAsText } from "../../shell/host";
import { readAttachments, type FileReader } from "./read-files";

export const ATTACH_DIALOG_TITLE = "Attach files";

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

/** The paper-clip's file pick; yields the attachments read, or none when cancelled. */
export async function pickAttachments(): Promise<Attachment[]> {
  const paths = chosenPaths(await openDialog({ multiple: true, title: ATTACH_DIALOG_TITLE }));
  if (paths.length === 0) return [];
  return readAttachments(paths, "picked", useConversationStore.getState().pendingAttachments, hostReader);
}
