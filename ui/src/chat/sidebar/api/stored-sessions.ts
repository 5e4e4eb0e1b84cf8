// What the session list asks of the service: pinning and deleting a stored conversation (opening
// one is the conversation store's openStoredSession, which shows its own failure). Each answers whether it worked and, when not, the text to show,
// so that the list can say what went wrong instead of looking as if the click did nothing.
import { useAppStore } from "../../../conversation/app-store";
import { useConversationStore } from "../../../conversation/conversation-store";
import { deleteSession, isNetworkError, pinSession, type Session } from "../../../shared/api/api";
import { unreachableText } from "../../../shared/api/unreachable";
import { addStrings, translate } from "../../../shared/i18n/i18n";

addStrings({
  "sessions.pinFailed": { ru: "Не удалось закрепить чат.", en: "Could not pin the chat." },
  "sessions.unpinFailed": { ru: "Не удалось открепить чат.", en: "Could not unpin the chat." },
  "sessions.deleteFailed": { ru: "Не удалось удалить чат.", en: "Could not delete the chat." },
});

export type Outcome = { ok: true } | { ok: false; message: string };

/** The text for a failed request: what failed, and the unreachable service when that is why. */
function failed(key: string, error: unknown): Outcome {
  const what = translate(key);
  return { ok: false, message: isNetworkError(error) ? `${what} ${unreachableText()}` : what };
}

export async function pinStoredSession(session: Session, pinned: boolean): Promise<Outcome> {
  const token = useAppStore.getState().userToken;
  if (!token) return { ok: true };
  try {
    await pinSession(token, session.id, pinned);
    return { ok: true };
  } catch (error) {
    return failed(pinned ? "sessions.pinFailed" : "sessions.unpinFailed", error);
  }
}

/** Deletes a stored conversation; the conversation on screen is emptied when it was that one. */
export async function deleteStoredSession(id: string): Promise<Outcome> {
  const token = useAppStore.getState().userToken;
  if (!token) return { ok: true };
  try {
    await deleteSession(token, id);
  } catch (error) {
    return failed("sessions.deleteFailed", error);
  }
  const conversation = useConversationStore.getState();
  if (conversation.currentDbSessionId === id) conversation.reset();
  return { ok: true };
}
