// Texts, field groups and small rules that more than one slice of the conversation uses.
import { relayContent } from "../attachment-rules";
import { userMessage } from "../protocol";
import { COMPUTER_GONE_TEXT } from "../relay-recovery";
import { errorKindOf, type ConversationState, type ErrorKind } from "../state";
import type { ChatMessage } from "../types";

export const CONNECTION_LOST = "Connection lost. Reconnecting...";
export const NOT_CONNECTED = "Not connected to the relay.";
export const COMPUTER_UNAVAILABLE = COMPUTER_GONE_TEXT;

/** The error fields for a failure text; its kind is read from the text unless given. */
export const failure = (text: string, kind: ErrorKind = errorKindOf(text)) => ({ error: text, errorKind: kind });

export const hasBlocks = (message: ChatMessage | null): message is ChatMessage => (message?.blocks ?? []).length > 0;

/** The relay form of a user message already shown in the conversation. */
export function relayMessageFor(message: ChatMessage, sessionId: string, state: ConversationState): Record<string, unknown> {
  const { content, images } = relayContent(message.text ?? "", message.attachments ?? []);
  return userMessage({
    sessionId,
    content,
    images,
    thinking: state.thinkingEnabled,
    effort: state.currentEffort,
    yolo: state.yoloMode,
  });
}

/** What every new conversation starts from. Automatic approval was granted for the old one only. */
export const clearedConversation = {
  currentSessionId: null,
  currentDbSessionId: null,
  currentProjectPath: null,
  streamingAssistant: null,
  error: null,
  errorKind: null,
  messages: [],
  pendingPermissions: [],
  pendingFirstMessage: null,
  yoloMode: false,
  waitingAnswers: [],
  sessionEnded: false,
  // The agent's suggestion is for the conversation it came with, never for the next one.
  promptSuggestion: null,
} satisfies Partial<ConversationState>;

/** Everything that belonged to a signed-in account, beyond the conversation itself. */
export const signedOut = {
  ...clearedConversation,
  relayClient: null,
  connectionState: "disconnected",
  isSending: false,
  cloudAbortController: null,
  pendingAttachments: [],
  otherModeAttachments: [],
  machines: [],
  selectedMachineId: null,
  activeAgents: {},
  promptSuggestion: null,
  tokenBudgetPercent: 0,
  tokenBudgetUsed: 0,
  sessionCostUsd: 0,
  sessionInputTokens: 0,
  sessionOutputTokens: 0,
  sessionCalls: 0,
  returnedDraft: null,
  reconnectAttempt: 0,
  waitingForAgent: false,
} satisfies Partial<ConversationState>;
