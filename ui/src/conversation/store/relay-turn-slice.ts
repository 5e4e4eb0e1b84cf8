// Code-mode turns over the relay: sending a message to the session, answering the agent's
// requests, and Stop.
import { relayContent } from "../attachment-rules";
import { cancelSessionMessage, createSessionMessage, permissionResponse, resumeSessionMessage, userMessage } from "../protocol";
import type { RelayClient } from "../relay-client";
import { awaitSession } from "../relay-routing";
import { newStreamingMessage } from "../session-reducer";
import type { ChatMessage } from "../types";
import { COMPUTER_UNAVAILABLE, failure, hasBlocks, NOT_CONNECTED } from "./common";
import { withText } from "./runtime";
import type { ConversationActions, SliceContext } from "./types";

export type RelayTurnActions = Pick<ConversationActions, "sendMessage" | "resolvePermission" | "cancelSession">;

export function createRelayTurnSlice({ set, get, deps, rt }: SliceContext): RelayTurnActions {
  const { clock } = deps;

  /**
   * A message for a conversation whose session went away (its computer or daemon stopped). It is
   * shown at once and waits for a new session on the same project, which resumes the stored
   * conversation when there is one, instead of going to an id the relay no longer knows.
   */
  const continueConversation = (client: RelayClient, text: string) => {
    const state = get();
    if (state.currentProjectPath === null || !state.sessionEnded || state.isSending) return;
    const machine = state.machines.find((m) => m.id === state.selectedMachineId);
    if (client.getState() !== "connected" || !machine?.online) {
      set({
        returnedDraft: text,
        ...failure(client.getState() !== "connected" ? NOT_CONNECTED : COMPUTER_UNAVAILABLE, "connection"),
      });
      return;
    }
    rt.flushWaitingText();
    const now = clock.now();
    const user: ChatMessage = { id: `local-${now}`, role: "user", text, createdAt: new Date(now) };
    if (state.pendingAttachments.length > 0) user.attachments = [...state.pendingAttachments];
    rt.heldMessage = user;
    set({
      messages: [...state.messages, user],
      promptSuggestion: null,
      pendingAttachments: [],
      isSending: true,
      error: null,
      errorKind: null,
      streamingAssistant: newStreamingMessage(now),
    });
    const dbSessionId = state.currentDbSessionId;
    if (dbSessionId !== null) {
      rt.routing = awaitSession(rt.routing, { kind: "resume", dbSessionId, continuing: true });
      client.send(resumeSessionMessage(dbSessionId));
      return;
    }
    rt.routing = awaitSession(rt.routing, { kind: "create", continuing: true });
    client.send(
      createSessionMessage({
        machineId: machine.id,
        projectPath: state.currentProjectPath,
        mode: state.mode,
        model: state.selectedModel,
        thinking: state.thinkingEnabled,
      }),
    );
  };

  return {
    sendMessage: (text) => {
      const client = get().relayClient;
      if (!client) return;
      if (!get().currentSessionId) {
        continueConversation(client, text);
        return;
      }
      // Without the relay the message cannot go out, and the client queues nothing. Rather than
      // show it in the conversation as if the agent had it, the store refuses it and says so:
      // the text (and its attachments) stay with the user, to be sent again once connected.
      if (client.getState() !== "connected") {
        set({ returnedDraft: text, ...failure(NOT_CONNECTED, "connection") });
        return;
      }
      // Text that arrived before this message belongs to the answer it is moved into.
      rt.flushWaitingText();
      const state = get();
      const sessionId = state.currentSessionId!;
      const now = clock.now();
      const attachments = state.pendingAttachments.length > 0 ? [...state.pendingAttachments] : undefined;
      const { content, images } = relayContent(text, attachments ?? []);
      const user: ChatMessage = { id: `local-${now}`, role: "user", text, createdAt: new Date(now) };
      if (attachments) user.attachments = attachments;
      const messages = [...state.messages, ...(hasBlocks(state.streamingAssistant) ? [state.streamingAssistant] : []), user];
      set({
        messages,
        promptSuggestion: null,
        pendingAttachments: [],
        isSending: true,
        error: null,
        errorKind: null,
        streamingAssistant: newStreamingMessage(now),
      });
      const message = userMessage({
        sessionId,
        content,
        images,
        thinking: state.thinkingEnabled,
        effort: state.currentEffort,
        yolo: state.yoloMode,
      });
      try {
        client.sendRaw(JSON.stringify(message));
      } catch (error) {
        deps.logger.error("[chat] ws send failed:", error);
      }
    },

    resolvePermission: (requestId, allowed, scope, reason) => {
      const state = get();
      if (!state.relayClient || !state.currentSessionId) return;
      const found = state.pendingPermissions.find((p) => p.requestId === requestId);
      const answer = permissionResponse({
        sessionId: state.currentSessionId,
        requestId,
        allowed,
        reason,
        scope: scope ?? "once",
        toolName: found?.toolName,
      });
      // The client drops what it cannot send, and the agent would wait for ever: an answer
      // given while the link is down stays with its request until the link is back.
      if (state.relayClient.getState() !== "connected") {
        if (!found) return;
        rt.queuedAnswers.set(requestId, answer);
        set({ waitingAnswers: [...rt.queuedAnswers.keys()] });
        return;
      }
      state.relayClient.send(answer);
      set((s) => ({ pendingPermissions: s.pendingPermissions.filter((p) => p.requestId !== requestId) }));
    },

    cancelSession: () => {
      const state = get();
      if (!state.relayClient || !state.currentSessionId) return;
      state.relayClient.send(cancelSessionMessage(state.currentSessionId));
      // Text that arrived in the last frame before Stop belongs to the stopped answer.
      const streaming = withText(get().streamingAssistant, rt.waitingText.take(), clock.now());
      // A stopped answer says so, instead of looking finished.
      const stopped = hasBlocks(streaming) && state.isSending ? { ...streaming, interrupted: "stopped" as const } : streaming;
      set((s) => ({
        messages: hasBlocks(stopped) ? [...s.messages, stopped] : s.messages,
        streamingAssistant: null,
        isSending: false,
        activeAgents: {},
      }));
    },
  };
}
