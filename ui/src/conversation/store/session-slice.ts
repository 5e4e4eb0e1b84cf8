// The conversation itself: which mode and session it belongs to, starting another one, opening
// a stored one, and the errors and suggestions shown with it.
import { isNetworkError, type StoredMessage } from "../../shared/api/api";
import { unreachableText } from "../../shared/api/unreachable";
import { addStrings, translate } from "../../shared/i18n/i18n";
import { compactMessages } from "../local-notices";
import { createSessionMessage, resumeSessionMessage, undoSessionMessage } from "../protocol";
import { awaitSession } from "../relay-routing";
import type { ConversationState } from "../state";
import { storedMessagesToConversation } from "../stored-session";
import { clearedConversation, failure, NOT_CONNECTED, signedOut } from "./common";
import type { ConversationActions, SliceContext } from "./types";

export type SessionActions = Pick<
  ConversationActions,
  | "setMode"
  | "setChatMode"
  | "createSession"
  | "reset"
  | "compactConversation"
  | "undoLastChanges"
  | "startSessionWithMessage"
  | "takeReturnedDraft"
  | "openStoredSession"
  | "resumeSession"
  | "clearSuggestion"
  | "showError"
  | "clearError"
  | "signOut"
>;

addStrings({
  "sessions.openFailed": { ru: "Не удалось открыть чат.", en: "Could not open the chat." },
});

/** An unreachable service is told as a connection failure; any other refusal as it is. */
function openFailure(error: unknown): Pick<ConversationState, "error" | "errorKind"> {
  if (isNetworkError(error)) return { error: unreachableText(), errorKind: "connection" };
  return { error: translate("sessions.openFailed"), errorKind: null };
}

/**
 * Each mode keeps the attachments of its own draft: what was added in Chat never goes with a Code
 * message, and comes back when the user returns to Chat.
 */
function enterMode(state: ConversationState, mode: ConversationState["mode"]): Partial<ConversationState> {
  if (mode === state.mode) return {};
  return { mode, pendingAttachments: state.otherModeAttachments, otherModeAttachments: state.pendingAttachments };
}

export function createSessionSlice({ set, get, deps, rt }: SliceContext): SessionActions {
  return {
    setMode: (mode) => {
      rt.startNewConversation();
      set((state) => ({ ...enterMode(state, mode), ...clearedConversation }));
    },

    setChatMode: (chatMode) => {
      rt.startNewConversation();
      set((state) => ({
        chatMode,
        ...enterMode(state, chatMode === "cloud" ? "chat" : state.mode),
        ...clearedConversation,
      }));
    },

    createSession: (projectPath) => {
      const state = get();
      if (!state.relayClient || !state.selectedMachineId) return;
      rt.startNewConversation();
      set({
        ...clearedConversation,
        currentProjectPath: projectPath,
        tokenBudgetPercent: 0,
        tokenBudgetUsed: 0,
        isSending: false,
        activeAgents: {},
      });
      rt.whenAgentReady(() => {
        const now = get();
        if (!now.relayClient || !now.selectedMachineId) return;
        rt.routing = awaitSession(rt.routing, { kind: "create" });
        now.relayClient.send(
          createSessionMessage({
            machineId: now.selectedMachineId,
            projectPath,
            mode: now.mode,
            model: now.selectedModel,
            thinking: now.thinkingEnabled,
          }),
        );
      });
    },

    reset: () => {
      rt.startNewConversation();
      set({ ...clearedConversation, tokenBudgetPercent: 0, tokenBudgetUsed: 0 });
    },

    compactConversation: () => set((state) => ({ messages: compactMessages(state.messages, deps.language(), deps.clock.now()) })),

    undoLastChanges: () => {
      const { relayClient, currentSessionId } = get();
      if (relayClient && currentSessionId) relayClient.send(undoSessionMessage(currentSessionId));
    },

    startSessionWithMessage: (projectPath, text) => {
      const state = get();
      if (!state.relayClient || !state.selectedMachineId || state.relayClient.getState() !== "connected") {
        set({ returnedDraft: text, ...failure(NOT_CONNECTED, "connection") });
        return false;
      }
      get().createSession(projectPath);
      set({ pendingFirstMessage: text, returnedDraft: null });
      return true;
    },

    takeReturnedDraft: () => {
      const text = get().returnedDraft;
      if (text !== null) set({ returnedDraft: null });
      return text;
    },

    openStoredSession: async (session, givenToken) => {
      const userToken = givenToken ?? deps.userToken();
      if (!userToken) return false;
      const target = session.mode === "code" ? "code" : "chat";
      if (target !== get().mode) get().setMode(target);
      const request = ++rt.openRequest;
      const forConversation = rt.conversation;
      let answer: { messages: StoredMessage[] };
      try {
        answer = await deps.service.getSessionMessages(userToken, session.id);
      } catch (error) {
        // The conversation on screen stays; the box says why the other one did not open.
        if (request === rt.openRequest && forConversation === rt.conversation) set(openFailure(error));
        return false;
      }
      // The user opened another conversation, or left this one, while the answer travelled.
      if (request !== rt.openRequest || forConversation !== rt.conversation) return false;
      const messages = storedMessagesToConversation(answer?.messages);
      get().reset();
      set({ currentDbSessionId: session.id, currentProjectPath: session.project_path ?? null, messages });
      if (target === "code") get().resumeSession(session.id);
      return true;
    },

    resumeSession: (dbSessionId) => {
      if (!get().relayClient) return;
      rt.whenAgentReady(() => {
        const client = get().relayClient;
        if (!client) return;
        rt.routing = awaitSession(rt.routing, { kind: "resume", dbSessionId });
        client.send(resumeSessionMessage(dbSessionId));
      });
    },

    clearSuggestion: () => set({ promptSuggestion: null }),

    showError: (message, kind) => set(failure(message, kind)),

    clearError: () => set({ error: null, errorKind: null }),

    signOut: () => {
      rt.cloud.abandon();
      rt.openRequest += 1;
      get().disposeClient();
      deps.forgetPublishedToken();
      set(signedOut);
    },
  };
}
