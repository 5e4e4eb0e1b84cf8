// The conversation store's state record, apart from its actions. The session event reducer and
// the cloud turn logic are written against this type so that they stay free of the store's
// machinery and can be tested as plain functions.

import type { RelayClient } from "./relay-client";
import type { ActiveAgent, Attachment, ChatMessage, ConnectionState, Machine, PendingPermission } from "./types";

export type ConversationState = {
  relayClient: RelayClient | null;
  connectionState: ConnectionState;
  currentSessionId: string | null;
  currentDbSessionId: string | null;
  currentProjectPath: string | null;
  messages: ChatMessage[];
  streamingAssistant: ChatMessage | null;
  pendingPermissions: PendingPermission[];
  machines: Machine[];
  selectedMachineId: string | null;
  isSending: boolean;
  error: string | null;
  /** What kind of failure `error` reports, so that views can pick their wording; null with it. */
  errorKind: ErrorKind | null;
  mode: "chat" | "code";
  chatMode: "machine" | "cloud";
  pendingAttachments: Attachment[];
  /** The attachments waiting in the other mode, given back when the user returns to it. */
  otherModeAttachments: Attachment[];
  selectedModel: string;
  yoloMode: boolean;
  thinkingEnabled: boolean;
  cloudAbortController: AbortController | null;
  tokenBudgetPercent: number;
  tokenBudgetUsed: number;
  currentEffort: string | null;
  promptSuggestion: string | null;
  sessionCostUsd: number;
  sessionInputTokens: number;
  sessionOutputTokens: number;
  sessionCalls: number;
  activeAgents: Record<string, ActiveAgent>;
  /** Code-mode text waiting for the session that startSessionWithMessage asked for. */
  pendingFirstMessage: string | null;
  /** A first message whose session could not be created, handed back for the composer. */
  returnedDraft: string | null;
  /** Saves of the current Chat-mode conversation that the service has not taken yet. */
  unsavedCount: number;
  /** The relay client's attempt number while it reconnects after a loss; 0 otherwise. */
  reconnectAttempt: number;
  /** Requests the user answered while the relay was unreachable; the answers go out on return. */
  waitingAnswers: string[];
  /** The conversation's session went away with its computer; the next message starts another. */
  sessionEnded: boolean;
  /** A session request waits for the daemon on this computer to finish starting. */
  waitingForAgent: boolean;
};

/**
 * "quota": the service refused for a usage limit; "connection": the network, the relay or the
 * answer's stream failed; "validation": a local check refused (attachment limits, microphone).
 */
export type ErrorKind = "quota" | "connection" | "validation";

export const DEFAULT_MODEL = "claude-sonnet-4-6";

export const STORAGE_KEYS = {
  model: "velkari_model",
  thinking: "velkari_thinking",
  effort: "velkari_effort",
} as const;

/** The kind of a failure text that came from the service, the relay or the network. */
export function errorKindOf(text: string): ErrorKind {
  return /quota|limit|429/i.test(text) ? "quota" : "connection";
}

export type KeyValueStorage = Pick<Storage, "getItem" | "setItem">;

function readStored(storage: KeyValueStorage | null, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    // Storage that refuses access (disabled, sandboxed) counts as absent: the defaults apply.
    return null;
  }
}

export function initialConversationState(storage: KeyValueStorage | null): ConversationState {
  return {
    relayClient: null,
    connectionState: "disconnected",
    currentSessionId: null,
    currentDbSessionId: null,
    currentProjectPath: null,
    messages: [],
    streamingAssistant: null,
    pendingPermissions: [],
    machines: [],
    selectedMachineId: null,
    isSending: false,
    error: null,
    errorKind: null,
    mode: "chat",
    chatMode: "machine",
    pendingAttachments: [],
    otherModeAttachments: [],
    selectedModel: readStored(storage, STORAGE_KEYS.model) || DEFAULT_MODEL,
    yoloMode: false,
    thinkingEnabled: readStored(storage, STORAGE_KEYS.thinking) !== "false",
    cloudAbortController: null,
    tokenBudgetPercent: 0,
    tokenBudgetUsed: 0,
    currentEffort: readStored(storage, STORAGE_KEYS.effort) || null,
    promptSuggestion: null,
    sessionCostUsd: 0,
    sessionInputTokens: 0,
    sessionOutputTokens: 0,
    sessionCalls: 0,
    activeAgents: {},
    pendingFirstMessage: null,
    returnedDraft: null,
    unsavedCount: 0,
    reconnectAttempt: 0,
    waitingAnswers: [],
    sessionEnded: false,
    waitingForAgent: false,
  };
}
