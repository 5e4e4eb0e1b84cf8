// What the store does with the relay client's notifications: its connection state and every
// message it receives. Each goes one way: the message is read, routed by a pure step
// (relay-routing.ts), and everything it changes lands in the state as one update; the replies,
// the waiting first message and timers run after that update.
import { attachmentLimitError } from "../attachment-rules";
import { cancelSessionMessage, readRelayMessage } from "../protocol";
import type { RelayClient } from "../relay-client";
import { interruptTurn } from "../relay-recovery";
import { connectionLost, routeRelayMessage } from "../relay-routing";
import { newStreamingMessage } from "../session-reducer";
import type { Attachment, ConnectionState, InterruptReason } from "../types";
import { CONNECTION_LOST, failure, relayMessageFor } from "./common";
import { withText, type Transaction } from "./runtime";
import type { SliceContext } from "./types";

const FIRST_MESSAGE_DELAY_MS = 300;

export function createRelayHandlers({ get, deps, rt }: SliceContext) {
  const { clock } = deps;

  /** Puts the attachments of a message that may not have gone out back before any the user
   *  added since. When both together would go over the limits, the ones added since are kept: the
   *  earlier ones are still shown with their message in the conversation. */
  const restoreAttachments = (tx: Transaction, restored: Attachment[]) => {
    if (restored.length === 0) return;
    const waiting = tx.state.pendingAttachments;
    if (waiting.length === 0 || attachmentLimitError(restored, waiting) === null) {
      tx.apply({ pendingAttachments: [...restored, ...waiting] });
    }
  };

  /** A first message that will not be sent goes back to the composer. */
  const returnFirstMessage = (tx: Transaction) => {
    const text = tx.state.pendingFirstMessage;
    if (text !== null) tx.apply({ pendingFirstMessage: null, returnedDraft: text });
  };

  /** Ends the relay turn in flight with a mark; see relay-recovery.ts. */
  const endTurn = (tx: Transaction, reason: InterruptReason, refused: boolean) => {
    if (!tx.state.isSending || rt.cloud.streaming) return;
    rt.heldMessage = null;
    // Text that waited for its frame belongs to the answer being ended.
    const streaming = withText(tx.state.streamingAssistant, rt.waitingText.take(), clock.now());
    const ending = interruptTurn(tx.state, streaming, reason, clock.now(), refused);
    rt.cutAnswer = reason === "connection" ? (streaming ?? null) : null;
    tx.apply(ending.change);
    if (ending.draft) tx.apply({ returnedDraft: ending.draft });
    restoreAttachments(tx, ending.attachments);
  };

  /**
   * Sends what waited for the link. A turn cut by the loss goes on when the agent is waiting for
   * the user (its requests stay, and answers given meanwhile go out); otherwise the agent is told
   * to stop it, or its remaining work would run ahead of the next message and end that turn.
   */
  const afterReconnect = (tx: Transaction, client: RelayClient) => {
    const { currentSessionId: sessionId, pendingPermissions } = tx.state;
    const answers = [...rt.queuedAnswers.values()].filter((a) => a.session_id === sessionId);
    const answered = new Set(answers.map((a) => a.request_id));
    rt.queuedAnswers = new Map();
    const orphaned = rt.orphanedTurn !== null && rt.orphanedTurn === sessionId;
    rt.orphanedTurn = null;
    tx.then(() => answers.forEach((answer) => client.send(answer)));
    tx.apply({ pendingPermissions: pendingPermissions.filter((p) => !answered.has(p.requestId)), waitingAnswers: [] });
    if (!orphaned || sessionId === null) return;
    if (!pendingPermissions.some((p) => p.sessionId === sessionId)) {
      tx.then(() => client.send(cancelSessionMessage(sessionId)));
      return;
    }
    if (tx.state.isSending) return;
    // The part shown as cut off is the same answer going on: it streams on from where it was.
    const { messages } = tx.state;
    const last = messages.at(-1);
    const going = { isSending: true, error: null, errorKind: null };
    if (last?.role === "assistant" && last.interrupted === "connection") {
      // Its tools were shown as stopped; they run on, so the answer goes on as it was cut.
      const { interrupted: _mark, completedAt: _end, ...marked } = last;
      const resumed = rt.cutAnswer?.id === last.id ? rt.cutAnswer : marked;
      tx.apply({ ...going, messages: messages.slice(0, -1), streamingAssistant: resumed });
    } else {
      tx.apply({ ...going, streamingAssistant: newStreamingMessage(clock.now()) });
    }
  };

  /** The held message goes out now that its session exists; the pending first message 300 ms
   *  after it. */
  const sessionReady = (tx: Transaction) => {
    const held = rt.heldMessage;
    if (held) {
      rt.heldMessage = null;
      const { relayClient, currentSessionId } = tx.state;
      if (!relayClient || !currentSessionId) return;
      const text = JSON.stringify(relayMessageFor(held, currentSessionId, tx.state));
      tx.then(() => relayClient.sendRaw(text));
      return;
    }
    const text = tx.state.pendingFirstMessage;
    if (text === null) return;
    tx.apply({ pendingFirstMessage: null });
    const forConversation = rt.conversation;
    tx.then(() =>
      clock.setTimeout(() => {
        if (forConversation === rt.conversation) get().sendMessage(text);
      }, FIRST_MESSAGE_DELAY_MS),
    );
  };

  const onConnectionState = (connectionState: ConnectionState) =>
    rt.transact((tx) => {
      const snapshot = tx.state;
      const client = snapshot.relayClient;
      // While disconnected the attempt shown is the one the back-off waits for.
      const attempt = client?.reconnecting ? client.attempt + (connectionState === "disconnected" ? 1 : 0) : 0;
      tx.apply({ connectionState, reconnectAttempt: attempt });
      if (connectionState === "connected") {
        // The relay lives on the service's host: once it answers again, Chat-mode saves waiting
        // from an outage go out now rather than after the rest of their pause.
        tx.then(() => rt.cloud.queue.retryNow());
        if (client) afterReconnect(tx, client);
        return;
      }
      if (connectionState !== "disconnected") return;
      rt.routing = connectionLost(rt.routing);
      if (snapshot.pendingFirstMessage !== null) {
        returnFirstMessage(tx);
        tx.apply(failure(CONNECTION_LOST, "connection"));
      }
      // A chat-mode turn does not travel over the relay, so losing the relay does not end it.
      if (!snapshot.isSending || rt.cloud.streaming) return;
      // A message held for its session never left: it goes back whole.
      const held = rt.heldMessage !== null;
      if (!held && snapshot.currentSessionId !== null) rt.orphanedTurn = snapshot.currentSessionId;
      // When nothing of the answer came back the last message may never have reached the relay
      // (a link can die silently while the socket still looks open); its text and attachments
      // go back to the composer as well, so that the user can send it again without redoing
      // either.
      endTurn(tx, "connection", held);
      tx.apply(failure(CONNECTION_LOST, "connection"));
    });

  const onRelayMessage = (raw: Record<string, unknown>) => {
    const message = readRelayMessage(raw);
    if (!message) return;
    rt.transact((tx) => {
      const outcome = routeRelayMessage(tx.state, message, rt.routing);
      rt.routing = outcome.routing;
      if (outcome.dropBufferedText) rt.waitingText.take();
      // The turn ends before the session's change lands, so that its text joins the right
      // message.
      if (outcome.interrupt) endTurn(tx, outcome.interrupt, outcome.messageRefused === true);
      tx.apply(outcome.change);
      if (outcome.interrupt) {
        const gone = new Set(tx.state.pendingPermissions.map((p) => p.requestId));
        rt.queuedAnswers = new Map([...rt.queuedAnswers].filter(([id]) => gone.has(id)));
        tx.apply({ waitingAnswers: [...rt.queuedAnswers.keys()] });
      }
      const client = tx.state.relayClient;
      if (client && outcome.send.length > 0) tx.then(() => outcome.send.forEach((reply) => client.send(reply)));
      if (outcome.sessionEvent) rt.sessionEvent(tx, outcome.sessionEvent);
      if (outcome.sessionRefused) {
        returnFirstMessage(tx);
        if (rt.heldMessage) endTurn(tx, "error", true);
      }
      if (outcome.sessionReady) sessionReady(tx);
    });
  };

  return { onConnectionState, onRelayMessage };
}
