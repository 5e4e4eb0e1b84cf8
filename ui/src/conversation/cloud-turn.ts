// Runs Chat-mode turns: one streaming request to the cloud model per message, its events applied
// through the cloud reducer, its end, its failure and Stop, and the saving of the conversation to
// the service. An answer that ends early keeps everything that arrived and carries the reason;
// a question that never got an answer is marked as not sent and can be sent again as it was.
// Saving goes through cloud-saves.ts, whose queue creates the stored conversation with the first
// save and keeps every message, in order, until the service has it. What each step does to the
// conversation's state is in cloud-turn-steps.ts; this engine owns the request and its timing.

import { buildCloudHistory, type CloudStreamEvent, type streamCloudMessages } from "./cloud-stream";
import { reduceCloudEvent } from "./cloud-reducer";
import type { SaveQueue } from "./cloud-save-queue";
import { ConversationSaves, type CloudEngineDeps, type CloudSaving, type CloudStoreAccess } from "./cloud-saves";
import type { EngineClock } from "./session-engine";
import type { ChatMessage, InterruptReason } from "./types";
import { planEdit, planRegenerate, type ClientIdOf, type RewritePlan } from "./edit-turn";
import { isCancellation, unusedId } from "./cloud-messages";
import {
  answerCompleted,
  answerCutShort,
  answerStopped,
  askedQuestion,
  orphanReleased,
  rewriteRestored,
  turnOpened,
  type CloudTurn,
} from "./cloud-turn-steps";

export type { CloudEngineDeps, CloudSaving, CloudStoreAccess } from "./cloud-saves";

export class CloudTurnEngine {
  private epoch = 0;
  private turn: CloudTurn | null = null;
  private readonly saves: ConversationSaves;

  constructor(
    private readonly store: CloudStoreAccess,
    saving: CloudSaving,
    private readonly stream: typeof streamCloudMessages,
    private readonly clock: EngineClock,
    deps: CloudEngineDeps = { storage: null, owner: () => null },
  ) {
    this.saves = new ConversationSaves(store, saving, clock, deps);
  }

  /** The queue of saves waiting for the service, which the relay's return may hurry. */
  get queue(): SaveQueue {
    return this.saves.queue;
  }

  /**
   * The user moved to another conversation. A stored-conversation id still on its way is not
   * attached to the new one, and a turn still streaming only releases the sending state it holds.
   */
  leaveConversation(): void {
    this.epoch += 1;
    this.saves.leave();
  }

  /** The window has a token to save with: saves left by an earlier run go out now. */
  useToken(token: string): void {
    this.queue.useToken(token);
  }

  /** True while a turn of the current conversation streams. */
  get streaming(): boolean {
    return this.turn !== null && this.turn.epoch === this.epoch && !this.turn.ended;
  }

  /**
   * Starts a turn; refused (false) while another is in flight. `again` is a question that was not
   * sent, sent now as it was (its text, attachments and identity) in place of a new one.
   */
  start(text: string, userToken: string, thinking: boolean, model: string, again?: ChatMessage): boolean {
    if (this.turn !== null) return false;
    const state = this.store.getState();
    const now = this.clock.now();
    const { user, messages } = askedQuestion(state, text, now, again);
    const turn: CloudTurn = {
      epoch: this.epoch,
      userMessage: user,
      streamingId: unusedId("streaming-", now, state.messages),
      controller: new AbortController(),
      token: userToken,
      ended: false,
    };
    this.turn = turn;
    this.store.setState({ ...turnOpened(turn, messages, now), pendingAttachments: again ? state.pendingAttachments : [] });
    this.queue.useToken(userToken);
    // The question is saved as soon as it is asked, so that a window closed while the answer
    // streams keeps it.
    this.save(turn, [user]);
    this.launch(turn, messages, model, thinking);
    return true;
  }

  /** The client id a message of the current conversation is stored under, when it is known. */
  readonly clientIdOf: ClientIdOf = (message) => this.saves.clientIdOf(message);

  /** Sends the question `messageId` again with `text`; false when refused. */
  edit(messageId: string, text: string, userToken: string, thinking: boolean, model: string): boolean {
    if (this.turn !== null) return false;
    const plan = planEdit(this.store.getState().messages, messageId, text, this.clientIdOf);
    return plan !== null && this.rewrite(plan, userToken, thinking, model);
  }

  /** Asks the last question again for a new answer in place of the last one; false when refused. */
  regenerate(userToken: string, thinking: boolean, model: string): boolean {
    if (this.turn !== null) return false;
    const plan = planRegenerate(this.store.getState().messages, this.clientIdOf);
    return plan !== null && this.rewrite(plan, userToken, thinking, model);
  }

  /**
   * Asks a question again as `plan` says (see edit-turn.ts); refused (false) while a turn is in
   * flight. The old answers stay aside until the new one is complete.
   */
  rewrite(plan: RewritePlan, userToken: string, thinking: boolean, model: string): boolean {
    if (this.turn !== null) return false;
    const now = this.clock.now();
    const messages = [...plan.kept, plan.question];
    const turn: CloudTurn = {
      epoch: this.epoch,
      userMessage: plan.question,
      streamingId: unusedId("streaming-", now, plan.before),
      controller: new AbortController(),
      token: userToken,
      ended: false,
      rewrite: plan,
    };
    this.turn = turn;
    this.store.setState(turnOpened(turn, messages, now));
    this.queue.useToken(userToken);
    this.launch(turn, messages, model, thinking);
    return true;
  }

  private launch(turn: CloudTurn, messages: ChatMessage[], model: string, thinking: boolean): void {
    const userToken = turn.token;
    const history = buildCloudHistory(messages);
    const signal = turn.controller.signal;
    void (async () => {
      try {
        await this.stream(userToken, history, model, (event) => this.onEvent(turn, event), signal, thinking);
      } catch (error) {
        if (!turn.ended && !isCancellation(error, signal)) {
          const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
          this.cutShort(turn, "connection", message || "Cloud error");
        }
      } finally {
        if (this.turn === turn) this.turn = null;
      }
    })();
  }

  /** A question asked again did not get its new answer: the conversation is put back as it was. */
  private restore(turn: CloudTurn, plan: RewritePlan, failure: { error: string } | null): void {
    this.store.setState(rewriteRestored(plan, failure));
    this.end(turn);
  }

  /** The new answer to a question asked again is complete: now the stored conversation follows. */
  private completeRewrite(turn: CloudTurn, plan: RewritePlan, answer: ChatMessage): void {
    if (plan.storage.kind === "in-place") {
      const saved = plan.storage.answerClientId === null ? answer : { ...answer, clientId: plan.storage.answerClientId };
      // The answer keeps the id it is stored under, so that a later regeneration replaces it too.
      if (saved !== answer) {
        this.store.setState((state) => ({ messages: state.messages.map((m) => (m === answer ? saved : m)) }));
      }
      this.save(turn, plan.storage.questionClientId === null ? [saved] : [plan.question, saved]);
      return;
    }
    if (turn.epoch === this.epoch) this.saves.saveAsReplacement([...plan.kept, plan.question, answer]);
  }

  /** Sends a question marked as not sent again, in its place at the end of the conversation. */
  resend(messageId: string, userToken: string, thinking: boolean, model: string): boolean {
    const message = this.store.getState().messages.find((m) => m.id === messageId);
    if (!message || message.role !== "user" || message.delivery !== "failed") return false;
    return this.start(message.text ?? "", userToken, thinking, model, message);
  }

  /** Stop: aborts the request; the streamed part stays, marked as stopped, also in the stored conversation. */
  stop(): void {
    const state = this.store.getState();
    state.cloudAbortController?.abort();
    const current = this.turn;
    if (current?.rewrite && !current.ended && current.epoch === this.epoch) {
      this.restore(current, current.rewrite, null);
      return;
    }
    const { change, appended } = answerStopped(state);
    this.store.setState(change);
    const turn = this.turn;
    if (turn === null || turn.ended) return;
    this.end(turn);
    if (turn.epoch === this.epoch && appended) this.save(turn, [appended]);
  }

  /** Sign-out: the request is aborted and nothing of it is shown any more; queued saves wait. */
  abandon(): void {
    this.store.getState().cloudAbortController?.abort();
    if (this.turn !== null) this.end(this.turn);
    this.queue.forgetToken();
    this.leaveConversation();
  }

  private end(turn: CloudTurn): void {
    turn.ended = true;
    if (this.turn === turn) this.turn = null;
  }

  /**
   * The answer ended before it finished: the network failed, or the service reported an error.
   * What arrived stays, marked with the reason; when nothing arrived the question is marked as
   * not sent, to be sent again with one click. Both are saved.
   */
  private cutShort(turn: CloudTurn, reason: InterruptReason, error: string): void {
    this.end(turn);
    if (turn.epoch !== this.epoch) {
      this.releaseOrphan(turn);
      return;
    }
    if (turn.rewrite) {
      this.restore(turn, turn.rewrite, { error });
      return;
    }
    const { change, saved } = answerCutShort(this.store.getState(), turn.userMessage, reason, error);
    this.store.setState(change);
    this.save(turn, [saved]);
  }

  /** A turn whose conversation the user has left only releases the sending state it holds. */
  private releaseOrphan(turn: CloudTurn): void {
    const change = orphanReleased(this.store.getState(), turn.controller);
    if (change !== null) this.store.setState(change);
  }

  private onEvent(turn: CloudTurn, event: CloudStreamEvent): void {
    if (turn.ended) return;
    if (turn.epoch !== this.epoch) {
      if (event.type === "message_stop" || event.type === "error") {
        this.releaseOrphan(turn);
        this.end(turn);
      }
      return;
    }
    const now = this.clock.now();
    switch (event.type) {
      case "message_stop": {
        if (event.unfinished) {
          // The body ended before the service said the answer was complete: it was cut short.
          this.cutShort(turn, "connection", "The answer ended before it was complete");
          return;
        }
        let appended: ChatMessage | null = null;
        this.store.setState((state) => {
          const step = answerCompleted(state, now);
          appended = step.appended;
          return step.change;
        });
        // The answer is complete and shown as such, so the next message must be accepted at
        // once rather than dropped while the response's last bytes are still arriving.
        this.end(turn);
        if (appended && turn.rewrite) this.completeRewrite(turn, turn.rewrite, appended);
        else if (appended) this.save(turn, [appended]);
        // The service answers again: saves waiting from an outage need not sit out their pause.
        this.queue.retryNow();
        return;
      }
      case "error":
        this.cutShort(turn, "error", event.error || "Cloud error");
        return;
      default:
        this.store.setState((state) => reduceCloudEvent(state, event, now, turn.streamingId));
    }
  }

  /** Saves messages of the turn's conversation, unless the user has moved on from it. */
  private save(turn: CloudTurn, messages: ChatMessage[]): void {
    if (turn.epoch === this.epoch) this.saves.save(messages);
  }
}
