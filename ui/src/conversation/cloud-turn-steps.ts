// The state steps of a Chat-mode turn: what asking, stopping, failing and finishing do to the
// conversation. Each takes the state as it is and returns the change, with no request, clock or
// saving of its own, so that the turn engine in cloud-turn.ts only decides when each step
// happens and what is saved after it.
import { newCloudStreamingMessage } from "./cloud-reducer";
import { hasBlocks, unusedId } from "./cloud-messages";
import type { RewritePlan } from "./edit-turn";
import type { StateChange } from "./session-reducer";
import { errorKindOf, type ConversationState } from "./state";
import type { ChatMessage, InterruptReason } from "./types";

/** A turn in flight; `epoch` names the conversation it belongs to. */
export type CloudTurn = {
  epoch: number;
  userMessage: ChatMessage;
  streamingId: string;
  controller: AbortController;
  token: string;
  /** Set once the turn is over for the user, even if its response is still closing. */
  ended: boolean;
  /** A question asked again (edited, or for a new answer): nothing is saved before it completes. */
  rewrite?: RewritePlan;
};

/**
 * The question of a new turn and the conversation it is asked in. `again` is a question that was
 * not sent, asked now as it was (its text, attachments and identity) and moved to the end; a new
 * question takes the attachments waiting in the composer. An answer still shown as streaming is
 * kept before the question.
 */
export function askedQuestion(
  state: ConversationState,
  text: string,
  now: number,
  again?: ChatMessage,
): { user: ChatMessage; messages: ChatMessage[] } {
  let user: ChatMessage;
  let earlier = state.messages;
  if (again) {
    user = { ...again };
    delete user.delivery;
    earlier = state.messages.filter((m) => m.id !== again.id);
  } else {
    user = { id: unusedId("local-", now, state.messages), role: "user", text, createdAt: new Date(now) };
    if (state.pendingAttachments.length > 0) user.attachments = [...state.pendingAttachments];
  }
  const messages = [...earlier, ...(hasBlocks(state.streamingAssistant) ? [state.streamingAssistant] : []), user];
  return { user, messages };
}

/** The change that shows `messages` with an empty answer streaming after them. */
export function turnOpened(turn: CloudTurn, messages: ChatMessage[], now: number): StateChange {
  return {
    messages,
    isSending: true,
    error: null,
    errorKind: null,
    promptSuggestion: null,
    cloudAbortController: turn.controller,
    streamingAssistant: newCloudStreamingMessage(turn.streamingId, now),
  };
}

/**
 * A question asked again did not get its new answer (a failure, or Stop): the conversation is
 * put back as it was, and an edited question's text goes back to the composer.
 */
export function rewriteRestored(plan: RewritePlan, failure: { error: string } | null): StateChange {
  return {
    messages: [...plan.before],
    isSending: false,
    streamingAssistant: null,
    cloudAbortController: null,
    ...(failure ? { error: failure.error, errorKind: errorKindOf(failure.error) } : {}),
    ...(plan.kind === "edit" ? { returnedDraft: plan.question.text ?? "" } : {}),
  };
}

/** Stop: the streamed part, if any, stays in the conversation marked as stopped. */
export function answerStopped(state: ConversationState): { change: StateChange; appended: ChatMessage | null } {
  const appended = hasBlocks(state.streamingAssistant) ? { ...state.streamingAssistant, interrupted: "stopped" as const } : null;
  return {
    change: {
      messages: appended ? [...state.messages, appended] : state.messages,
      streamingAssistant: null,
      isSending: false,
      cloudAbortController: null,
    },
    appended,
  };
}

/**
 * The answer ended before it finished. What arrived stays, marked with the reason; when nothing
 * arrived the question is marked as not sent instead. `saved` is the message that changed.
 */
export function answerCutShort(
  state: ConversationState,
  question: ChatMessage,
  reason: InterruptReason,
  error: string,
): { change: StateChange; saved: ChatMessage } {
  const kept = hasBlocks(state.streamingAssistant) ? { ...state.streamingAssistant, interrupted: reason } : null;
  const failedUser: ChatMessage | null = kept ? null : { ...question, delivery: "failed" };
  const messages = state.messages.map((m) => (failedUser && m.id === failedUser.id ? failedUser : m));
  return {
    change: {
      messages: kept ? [...messages, kept] : messages,
      error,
      errorKind: errorKindOf(error),
      isSending: false,
      streamingAssistant: null,
      cloudAbortController: null,
    },
    saved: kept ?? failedUser!,
  };
}

/** The answer is complete: it joins the conversation, stamped with when it finished. */
export function answerCompleted(state: ConversationState, now: number): { change: StateChange; appended: ChatMessage | null } {
  if (!state.streamingAssistant) return { change: { isSending: false, cloudAbortController: null }, appended: null };
  const appended = { ...state.streamingAssistant, completedAt: new Date(now) };
  return {
    change: { messages: [...state.messages, appended], streamingAssistant: null, isSending: false, cloudAbortController: null },
    appended,
  };
}

/**
 * A turn whose conversation the user has left only releases the sending state it holds; null
 * when another turn holds it by now.
 */
export function orphanReleased(state: ConversationState, controller: AbortController): StateChange | null {
  if (state.cloudAbortController !== controller) return null;
  return state.currentSessionId === null ? { isSending: false, cloudAbortController: null } : { cloudAbortController: null };
}
