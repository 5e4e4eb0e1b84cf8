// Asking again in a Chat-mode conversation: a sent question edited and sent once more, or the
// last answer regenerated. Either way the answers after the question are replaced by the new one.
//
// The conversation on screen and the stored one change only once the new answer is complete:
// until then the old messages are kept aside, and a new answer that fails or is stopped puts
// them back as they were, so nothing is lost. How the stored conversation follows depends on
// what the service can be told. It has no way to remove one message, but it replaces a message
// saved again under the same client id in its place; so when the question is the last one and
// both it and its answer have known client ids, they are saved again over themselves. In every
// other case (an earlier question edited, messages stored without client ids) the kept messages,
// the question and the new answer become a new stored conversation, and the old one is removed
// only after the service has taken all of the new one.
//
// Nothing here touches the store or the network, so each rule is checked with a table of cases.

import type { ChatMessage } from "./types";

/** Local notices (ids "system-…") belong to this window only: never sent, never saved. */
const isNotice = (message: ChatMessage) => message.id.startsWith("system-");

export type RewriteStorage =
  /** Save the question (when `questionClientId` is set) and the answer over the stored ones. */
  | { kind: "in-place"; questionClientId: string | null; answerClientId: string | null }
  /** Save kept messages, question and answer as a new stored conversation, then remove the old. */
  | { kind: "new-conversation" };

export type RewritePlan = {
  kind: "edit" | "regenerate";
  /** What comes before the question, unchanged; with `question` it is what the model is sent. */
  kept: ChatMessage[];
  /** The question as it is asked now. */
  question: ChatMessage;
  /** The conversation as it was, put back when the new answer does not come. */
  before: readonly ChatMessage[];
  storage: RewriteStorage;
};

/** The client id a message is stored under, or null when the service could not be told it. */
export type ClientIdOf = (message: ChatMessage) => string | null;

/** Without a client id for new messages: the copies go into a stored conversation of their own. */
const withoutClientId = (message: ChatMessage): ChatMessage => {
  if (message.clientId === undefined) return message;
  const copy = { ...message };
  delete copy.clientId;
  return copy;
};

function plan(
  kind: RewritePlan["kind"],
  messages: readonly ChatMessage[],
  index: number,
  question: ChatMessage,
  clientIdOf: ClientIdOf,
): RewritePlan {
  const kept = messages.slice(0, index);
  const after = messages.slice(index + 1).filter((m) => !isNotice(m));
  const answers = after.filter((m) => m.role === "assistant");
  const questionClientId = clientIdOf(messages[index]);
  const answerClientId = answers.length === 1 ? clientIdOf(answers[0]) : null;
  const inPlace =
    after.every((m) => m.role === "assistant") &&
    answers.length <= 1 &&
    questionClientId !== null &&
    (answers.length === 0 || answerClientId !== null);
  if (inPlace) {
    // A regenerated question is stored as it is already; an edited one is saved over itself.
    return {
      kind,
      kept,
      question: { ...question, clientId: questionClientId },
      before: messages,
      storage: { kind: "in-place", questionClientId: kind === "edit" ? questionClientId : null, answerClientId },
    };
  }
  return {
    kind,
    kept: kept.map(withoutClientId),
    question: withoutClientId(question),
    before: messages,
    storage: { kind: "new-conversation" },
  };
}

/**
 * Editing the user message `messageId` to `text` and asking again; null when there is no such
 * question or nothing would be asked. The attachments stay with the question.
 */
export function planEdit(
  messages: readonly ChatMessage[],
  messageId: string,
  text: string,
  clientIdOf: ClientIdOf,
): RewritePlan | null {
  const index = messages.findIndex((m) => m.id === messageId);
  const original = messages[index];
  if (!original || original.role !== "user" || isNotice(original)) return null;
  const trimmed = text.trim();
  if (trimmed === "" && (original.attachments ?? []).length === 0) return null;
  const question: ChatMessage = { ...original, text: trimmed };
  delete question.delivery;
  return plan("edit", messages, index, question, clientIdOf);
}

/** The finished answer that Regenerate replaces: the conversation's last message that is not a notice. */
export function regenerableAnswer(messages: readonly ChatMessage[]): ChatMessage | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const message = messages[i];
    if (isNotice(message)) continue;
    if (message.role !== "assistant") return null;
    // An answer needs a question before it to be asked again.
    return messages.slice(0, i).some((m) => m.role === "user" && !isNotice(m)) ? message : null;
  }
  return null;
}

/** Asking the last question again for a new answer; null when the conversation ends otherwise. */
export function planRegenerate(messages: readonly ChatMessage[], clientIdOf: ClientIdOf): RewritePlan | null {
  if (regenerableAnswer(messages) === null) return null;
  let index = messages.length - 1;
  while (index >= 0 && (messages[index].role !== "user" || isNotice(messages[index]))) index--;
  const question: ChatMessage = { ...messages[index] };
  delete question.delivery;
  return plan("regenerate", messages, index, question, clientIdOf);
}
