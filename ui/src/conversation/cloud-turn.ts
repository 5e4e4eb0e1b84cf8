// Runs Chat-mode turns: one streaming request to the cloud model per message, its events applied
// through the cloud reducer, its end, its failure and Stop, and the saving of the conversation to
// the service, which creates the stored conversation after the first turn and then keeps every
// message in the order it was made.

import { buildCloudHistory, type CloudStreamEvent, type streamCloudMessages } from "./cloud-stream";
import { newCloudStreamingMessage, reduceCloudEvent } from "./cloud-reducer";
import type { EngineClock } from "./session-engine";
import type { StateChange } from "./session-reducer";
import { errorKindOf, type ConversationState } from "./state";
import type { ChatMessage } from "./types";

export const TITLE_LENGTH = 50;

export type CloudSaving = {
  createSession: (token: string, record: Record<string, unknown>) => Promise<{ session: { id: string } }>;
  saveMessage: (token: string, sessionId: string, role: string, content: unknown) => Promise<void>;
};

export type CloudStoreAccess = {
  getState(): ConversationState;
  setState(change: StateChange | ((state: ConversationState) => StateChange)): void;
};

/** Local notices (ids "system-…") belong to this window only: never sent, never saved. */
export const isLocalNotice = (message: ChatMessage) => message.id.startsWith("system-");

/** The first 50 UTF-16 units of a title, without half of a character made of two units. */
export function cutTitle(text: string): string {
  const cut = text.slice(0, TITLE_LENGTH);
  const last = cut.charCodeAt(cut.length - 1);
  return cut.length === TITLE_LENGTH && last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

/** The form in which the service keeps a message. */
export function storedContent(message: ChatMessage): Record<string, unknown> {
  if (message.role === "user") {
    const content: Record<string, unknown> = { text: message.text ?? "" };
    if (message.attachments) content.attachments = message.attachments;
    return content;
  }
  return { blocks: message.blocks ?? [] };
}

const hasBlocks = (message: ChatMessage | null): message is ChatMessage => (message?.blocks ?? []).length > 0;

const isCancellation = (error: unknown, signal: AbortSignal) =>
  signal.aborted || (error instanceof Error && error.name === "AbortError");

/** A turn in flight; `epoch` names the conversation it belongs to. */
type CloudTurn = {
  epoch: number;
  userMessage: ChatMessage;
  streamingId: string;
  controller: AbortController;
  token: string;
  /** Set once the turn is over for the user, even if its response is still closing. */
  ended: boolean;
};

/** The creation of a stored conversation that the service has not answered yet. */
type PendingCreation = { held: ChatMessage[] };

export class CloudTurnEngine {
  private epoch = 0;
  private turn: CloudTurn | null = null;
  /** Set once this conversation asked for its stored conversation, so it asks only once. */
  private saveGuard = false;
  private creation: PendingCreation | null = null;
  private saveQueue: Promise<void> = Promise.resolve();

  constructor(
    private readonly store: CloudStoreAccess,
    private readonly saving: CloudSaving,
    private readonly stream: typeof streamCloudMessages,
    private readonly clock: EngineClock,
  ) {}

  /**
   * The user moved to another conversation. A stored-conversation id still on its way is not
   * attached to the new one, and a turn still streaming only releases the sending state it holds.
   */
  leaveConversation(): void {
    this.epoch += 1;
    this.saveGuard = false;
    this.creation = null;
  }

  /** True while a turn of the current conversation streams. */
  get streaming(): boolean {
    return this.turn !== null && this.turn.epoch === this.epoch && !this.turn.ended;
  }

  /** Starts a turn; refused (false) while another is in flight. */
  start(text: string, userToken: string, thinking: boolean, model: string): boolean {
    if (this.turn !== null) return false;
    const state = this.store.getState();
    const now = this.clock.now();
    const user: ChatMessage = { id: `local-${now}`, role: "user", text, createdAt: new Date(now) };
    if (state.pendingAttachments.length > 0) user.attachments = [...state.pendingAttachments];
    const messages = [...state.messages, ...(hasBlocks(state.streamingAssistant) ? [state.streamingAssistant] : []), user];
    const turn: CloudTurn = {
      epoch: this.epoch,
      userMessage: user,
      streamingId: `streaming-${now}`,
      controller: new AbortController(),
      token: userToken,
      ended: false,
    };
    this.turn = turn;
    this.store.setState({
      messages,
      isSending: true,
      error: null,
      errorKind: null,
      promptSuggestion: null,
      pendingAttachments: [],
      cloudAbortController: turn.controller,
      streamingAssistant: newCloudStreamingMessage(turn.streamingId, now),
    });
    const history = buildCloudHistory(messages);
    const signal = turn.controller.signal;
    void (async () => {
      try {
        // A stream that ends without "message_stop" has reported its refusal as an "error" event;
        // a refused turn is not saved, as the service never took it.
        await this.stream(userToken, history, model, (event) => this.onEvent(turn, event), signal, thinking);
      } catch (error) {
        if (!turn.ended && !isCancellation(error, signal)) {
          const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
          this.failOnTheWay(turn, message || "Cloud error");
        }
      } finally {
        if (this.turn === turn) this.turn = null;
      }
    })();
    return true;
  }

  /** Stop: aborts the request; the streamed part and the question stay, also in the stored conversation. */
  stop(): void {
    const state = this.store.getState();
    state.cloudAbortController?.abort();
    const now = this.clock.now();
    const appended = hasBlocks(state.streamingAssistant) ? { ...state.streamingAssistant, completedAt: new Date(now) } : null;
    this.store.setState({
      messages: appended ? [...state.messages, appended] : state.messages,
      streamingAssistant: null,
      isSending: false,
      cloudAbortController: null,
    });
    const turn = this.turn;
    if (turn === null || turn.ended) return;
    this.end(turn);
    if (turn.epoch === this.epoch) this.save(turn, appended);
  }

  /** Sign-out: the request is aborted and nothing of it is shown or saved any more. */
  abandon(): void {
    this.store.getState().cloudAbortController?.abort();
    if (this.turn !== null) this.end(this.turn);
    this.leaveConversation();
  }

  private end(turn: CloudTurn): void {
    turn.ended = true;
    if (this.turn === turn) this.turn = null;
  }

  /**
   * The request failed on the way (network, connection reset). The user's message is still
   * saved, so that the stored conversation does not lose the turn; the part shown is dropped.
   */
  private failOnTheWay(turn: CloudTurn, error: string): void {
    this.end(turn);
    if (turn.epoch !== this.epoch) {
      this.releaseOrphan(turn);
      return;
    }
    this.store.setState({
      error,
      errorKind: errorKindOf(error),
      isSending: false,
      streamingAssistant: null,
      cloudAbortController: null,
    });
    this.save(turn, null);
  }

  /** A turn whose conversation the user has left only releases the sending state it holds. */
  private releaseOrphan(turn: CloudTurn): void {
    const state = this.store.getState();
    if (state.cloudAbortController !== turn.controller) return;
    this.store.setState(
      state.currentSessionId === null ? { isSending: false, cloudAbortController: null } : { cloudAbortController: null },
    );
  }

  private onEvent(turn: CloudTurn, event: CloudStreamEvent): void {
    if (turn.ended) return;
    if (turn.epoch !== this.epoch) {
      if (event.type === "message_stop" || event.type === "error") this.releaseOrphan(turn);
      if (event.type === "message_stop") this.end(turn);
      return;
    }
    const now = this.clock.now();
    switch (event.type) {
      case "message_stop": {
        let appended: ChatMessage | null = null;
        this.store.setState((state) => {
          if (!state.streamingAssistant) return { isSending: false, cloudAbortController: null };
          appended = { ...state.streamingAssistant, completedAt: new Date(now) };
          return {
            messages: [...state.messages, appended],
            streamingAssistant: null,
            isSending: false,
            cloudAbortController: null,
          };
        });
        // The answer is complete and shown as such, so the next message must be accepted at
        // once rather than dropped while the response's last bytes are still arriving.
        this.end(turn);
        this.save(turn, appended);
        return;
      }
      case "error": {
        const error = event.error || "Cloud error";
        this.store.setState({
          error,
          errorKind: errorKindOf(error),
          isSending: false,
          streamingAssistant: null,
          cloudAbortController: null,
        });
        return;
      }
      default:
        this.store.setState((state) => reduceCloudEvent(state, event, now, turn.streamingId));
    }
  }

  private enqueueSave(token: string, dbSessionId: string, message: ChatMessage): void {
    // One queue for every save keeps each conversation's messages in the order they were made,
    // also when a slow save of one turn is still running as the next turn ends.
    this.saveQueue = this.saveQueue
      .then(() => this.saving.saveMessage(token, dbSessionId, message.role, storedContent(message)))
      .catch(() => {});
  }

  private save(turn: CloudTurn, appended: ChatMessage | null): void {
    const state = this.store.getState();
    const turnMessages = appended ? [turn.userMessage, appended] : [turn.userMessage];
    if (state.currentDbSessionId === null && !this.saveGuard && state.messages.length > 0) {
      this.saveGuard = true;
      const list = state.messages.filter((m) => !isLocalNotice(m));
      const firstUser = list.find((m) => m.role === "user");
      const title = cutTitle(firstUser ? (firstUser.text ?? "") : "Chat");
      const pending: PendingCreation = { held: [] };
      this.creation = pending;
      this.saving.createSession(turn.token, { mode: "cloud", title }).then(
        (answer) => {
          const id = answer?.session?.id;
          const stillCurrent = this.creation === pending;
          if (stillCurrent) this.creation = null;
          if (typeof id !== "string" || id === "") return;
          // The id belongs to the conversation that asked for it: when the user has moved on,
          // its messages are still saved under it, but the new conversation does not adopt it.
          if (stillCurrent) this.store.setState({ currentDbSessionId: id });
          for (const message of [...list, ...pending.held]) this.enqueueSave(turn.token, id, message);
        },
        () => {
          // A failed creation ends saving for this conversation; the guard stays set.
          if (this.creation === pending) this.creation = null;
        },
      );
    } else if (state.currentDbSessionId !== null) {
      for (const message of turnMessages) this.enqueueSave(turn.token, state.currentDbSessionId, message);
    } else if (this.creation !== null) {
      // The stored conversation is still being created: these messages follow its first ones.
      this.creation.held.push(...turnMessages);
    }
  }
}
