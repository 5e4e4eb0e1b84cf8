// What the store does with the relay client's notifications: its connection state and every
// message it receives. The routing of a message is a pure step (relay-routing.ts); this file
// applies its outcome and does the sending and timing that go with it.
import { cancelSessionMessage, readRelayMessage } from "../protocol";
import type { RelayClient } from "../relay-client";
import { interruptTurn } from "../relay-recovery";
import { connectionLost, routeRelayMessage } from "../relay-routing";
import { newStreamingMessage } from "../session-reducer";
import type { Attachment, ConnectionState, InterruptReason } from "../types";
import { attachmentLimitError } from "../attachment-rules";
import { CONNECTION_LOST, failure, relayMessageFor } from "./common";
import type { SliceContext } from "./types";

const FIRST_MESSAGE_DELAY_MS = 300;

export function createRelayHandlers({ set, get, deps, rt }: SliceContext) {
  const { clock } = deps;

  /** Puts the attachments of a message that may not have gone out back before any the user
   *  added since. When both together would go over the limits, the ones added since are kept: the
   *  earlier ones are still shown with their message in the conversation. */
  const restoreAttachments = (restored: Attachment[]) => {
    if (restored.length === 0) return;
    const waiting = get().pendingAttachments;
    if (waiting.length === 0 || attachmentLimitError(restored, waiting) === null) {
      set({ pendingAttachments: [...restored, ...waiting] });
    }
  };

  /** A first message that will not be sent goes back to the composer. */
  const returnFirstMessage = () => {
    const text = get().pendingFirstMessage;
    if (text !== null) set({ pendingFirstMessage: null, returnedDraft: text });
  };

  /** Ends the relay turn in flight with a mark; see relay-recovery.ts. */
  const endTurn = (reason: InterruptReason, refused: boolean) => {
    const snapshot = get();
    if (!snapshot.isSending || rt.cloud.streaming) return;
    rt.heldMessage = null;
    const streaming = rt.withBufferedText(snapshot.streamingAssistant);
    const ending = interruptTurn(get(), streaming, reason, clock.now(), refused);
    rt.cutAnswer = reason === "connection" ? (streaming ?? null) : null;
    rt.apply(ending.change);
    if (ending.draft) set({ returnedDraft: ending.draft });
    restoreAttachments(ending.attachments);
  };

  /**
   * Sends what waited for the link. A turn cut by the loss goes on when the agent is waiting for
   * the user (its requests stay, and answers given meanwhile go out); otherwise the agent is told
   * to stop it, or its remaining work would run ahead of the next message and end that turn.
   */
  const afterReconnect = (client: RelayClient) => {
    const { currentSessionId: sessionId, pendingPermissions } = get();
    const answers = [...rt.queuedAnswers.values()].filter((a) => a.session_id === sessionId);
    const answered = new Set(answers.map((a) => a.request_id));
    rt.queuedAnswers = new Map();
    const orphaned = rt.orphanedTurn !== null && rt.orphanedTurn === sessionId;
    rt.orphanedTurn = null;
    for (const answer of answers) client.send(answer);
    set({ pendingPermissions: pendingPermissions.filter((p) => !answered.has(p.requestId)), waitingAnswers: [] });
    if (!orphaned || sessionId === null) return;
    if (!pendingPermissions.some((p) => p.sessionId === sessionId)) {
      client.send(cancelSessionMessage(sessionId));
      return;
    }
    if (get().isSending) return;
    // The part shown as cut off is the same answer going on: it streams on from where it was.
    const { messages } = get();
    const last = messages.at(-1);
    if (last?.role === "assistant" && last.interrupted === "connection") {
      // Its tools were shown as stopped; they run on, so the answer goes on as it was cut.
      const { interrupted: _mark, completedAt: _end, ...marked } = last;
      const resumed = rt.cutAnswer?.id === last.id ? rt.cutAnswer : marked;
      set({ messages: messages.slice(0, -1), streamingAssistant: resumed, isSending: true, error: null, errorKind: null });
    } else {
      set({ isSending: true, streamingAssistant: newStreamingMessage(clock.now()), error: null, errorKind: null });
    }
  };

  /** The held message goes out now that its session exists. */
  const sendHeldMessage = () => {
    const message = rt.heldMessage;
    rt.heldMessage = null;
    const { relayClient, currentSessionId } = get();
    if (!message || !relayClient || !currentSessionId) return;
    relayClient.sendRaw(JSON.stringify(relayMessageFor(message, currentSessionId, get())));
  };

  /** The pending first message goes out 300 ms after its session exists. */
  const sendFirstMessageLater = () => {
    const text = get().pendingFirstMessage;
    if (text === null) return;
    set({ pendingFirstMessage: null });
    const forConversation = rt.conversation;
    clock.setTimeout(() => {
      if (forConversation === rt.conversation) get().sendMessage(text);
    }, FIRST_MESSAGE_DELAY_MS);
  };

  const onConnectionState = (connectionState: ConnectionState) => {
    const snapshot = get();
    const client = snapshot.relayClient;
    // While disconnected the attempt shown is the one the back-off waits for.
    const attempt = client?.reconnecting ? client.attempt + (connectionState === "disconnected" ? 1 : 0) : 0;
    set({ connectionState, reconnectAttempt: attempt });
    if (connectionState === "connected") {
      // The relay lives on the service's host: once it answers again, Chat-mode saves waiting
      // from an outage go out now rather than after the rest of their pause.
      rt.cloud.queue.retryNow();
      if (client) afterReconnect(client);
      return;
    }
    if (connectionState !== "disconnected") return;
    rt.routing = connectionLost(rt.routing);
    if (snapshot.pendingFirstMessage !== null) {
      returnFirstMessage();
      set(failure(CONNECTION_LOST, "connection"));
    }
    // A chat-mode turn does not travel over the relay, so losing the relay does not end it.
    if (!snapshot.isSending || rt.cloud.streaming) return;
    // A message held for its session never left: it goes back whole.
    const held = rt.heldMessage !== null;
    if (!held && snapshot.currentSessionId !== null) rt.orphanedTurn = snapshot.currentSessionId;
    // When nothing of the answer came back the last message may never have reached the relay
    // (a link can die silently while the socket still looks open); its text and attachments go
    // back to the composer as well, so that the user can send it again without redoing either.
    endTurn("connection", held);
    set(failure(CONNECTION_LOST, "connection"));
  };

  const onRelayMessage = (raw: Record<string, unknown>) => {
    const message = readRelayMessage(raw);
    if (!message) return;
    const outcome = routeRelayMessage(get(), message, rt.routing);
    rt.routing = outcome.routing;
    if (outcome.dropBufferedText) rt.sessionEvents.dropBufferedText();
    // The turn ends before the session's change lands, so that its text joins the right message.
    if (outcome.interrupt) endTurn(outcome.interrupt, outcome.messageRefused === true);
    rt.apply(outcome.change);
    if (outcome.interrupt) {
      const gone = new Set(get().pendingPermissions.map((p) => p.requestId));
      rt.queuedAnswers = new Map([...rt.queuedAnswers].filter(([id]) => gone.has(id)));
      set({ waitingAnswers: [...rt.queuedAnswers.keys()] });
    }
    const client = get().relayClient;
    for (const reply of outcome.send) client?.send(reply);
    if (outcome.sessionEvent) rt.sessionEvents.handle(outcome.sessionEvent);
    if (outcome.sessionRefused) {
      returnFirstMessage();
      if (rt.heldMessage) endTurn("error", true);
    }
    if (outcome.sessionReady) {
      if (rt.heldMessage) sendHeldMessage();
      else sendFirstMessageLater();
    }
  };

  return { onConnectionState, onRelayMessage };
}
