// The saving of a Chat-mode conversation to the service: which stored conversation its messages
// go under (created with the first save, or the one it was opened from), the client ids they are
// stored under, the replacement of a conversation by an edited one, and the count of saves still
// waiting that the "not saved yet" mark shows.
import type { SaveItem } from "./cloud-save-items";
import { SaveQueue, type SaveTransport } from "./cloud-save-queue";
import { cutTitle, isLocalNotice, newConversationKey, storedContent } from "./cloud-messages";
import type { ClientIdOf } from "./edit-turn";
import type { EngineClock } from "./session-engine";
import type { StateChange } from "./session-reducer";
import type { ConversationState, KeyValueStorage } from "./state";
import type { ChatMessage } from "./types";

export type CloudSaving = SaveTransport;

export type CloudStoreAccess = {
  getState(): ConversationState;
  setState(change: StateChange | ((state: ConversationState) => StateChange)): void;
};

export type CloudEngineDeps = {
  storage: KeyValueStorage | null;
  /** The signed-in account (its e-mail address), which queued saves belong to. */
  owner: () => string | null;
};

export class ConversationSaves {
  /** The local key of the current conversation's stored form, from its first save on. */
  private conversationKey: string | null = null;
  /** The stored conversation that the current one replaces until the new one is created. */
  private replacedStoredId: string | null = null;
  readonly queue: SaveQueue;
  private readonly owner: () => string | null;

  constructor(
    private readonly store: CloudStoreAccess,
    saving: CloudSaving,
    private readonly clock: EngineClock,
    deps: CloudEngineDeps,
  ) {
    this.owner = deps.owner;
    this.queue = new SaveQueue({
      storage: deps.storage,
      transport: saving,
      clock,
      owner: deps.owner,
      onChange: () => this.showUnsaved(),
      onCreated: (conversation, id) => {
        // The id belongs to the conversation that asked for it: when the user has moved on, its
        // messages are still saved under it, but the new conversation does not adopt it.
        const shown = this.store.getState().currentDbSessionId;
        if (conversation === this.conversationKey && (shown === null || shown === this.replacedStoredId)) {
          this.replacedStoredId = null;
          this.store.setState({ currentDbSessionId: id });
        }
      },
    });
  }

  /** The user moved to another conversation: an id still on its way is not attached to it. */
  leave(): void {
    this.conversationKey = null;
    this.replacedStoredId = null;
    this.showUnsaved();
  }

  /** The client id a message of the current conversation is stored under, when it is known. */
  readonly clientIdOf: ClientIdOf = (message) => {
    if (message.clientId) return message.clientId;
    const key = this.currentKey();
    // Messages this window made are saved as the conversation's key and their id; messages opened
    // from the service without a client id cannot be named again.
    return key !== null && /^(local|streaming)-/.test(message.id) ? `${key}/${message.id}` : null;
  };

  /** The key the current conversation's saves go under, or null when it was never saved. */
  private currentKey(): string | null {
    if (this.conversationKey !== null) return this.conversationKey;
    const stored = this.store.getState().currentDbSessionId;
    return stored === null ? null : `stored-${stored}`;
  }

  /**
   * The kept messages, a question asked again and its new answer become a stored conversation of
   * their own; the one they replace is removed after the service holds all of the new one.
   */
  saveAsReplacement(messages: ChatMessage[]): void {
    const oldKey = this.currentKey();
    const oldStoredId = this.store.getState().currentDbSessionId;
    if (oldKey !== null && oldStoredId !== null && oldKey.startsWith("stored-")) this.queue.adopt(oldKey, oldStoredId);
    this.conversationKey = null;
    this.replacedStoredId = oldStoredId;
    const newKey = this.save(messages, { fresh: true });
    if (oldKey !== null && newKey !== null) {
      this.queue.add([{ kind: "delete", conversation: oldKey, owner: this.owner(), replacedBy: newKey }]);
    }
  }

  /** Puts messages of the current conversation into the save queue, creating its stored form first. */
  save(messages: ChatMessage[], options: { fresh?: boolean } = {}): string | null {
    const owner = this.owner();
    const items: SaveItem[] = [];
    let key = this.conversationKey;
    let toSave = messages;
    if (key === null) {
      const state = this.store.getState();
      if (state.currentDbSessionId !== null && !options.fresh) {
        // A conversation opened from the service: its earlier messages are stored already.
        key = `stored-${state.currentDbSessionId}`;
        this.queue.adopt(key, state.currentDbSessionId);
      } else {
        key = newConversationKey(this.clock.now());
        // The first save creates the stored conversation and takes every message so far with it
        // (an answer stopped before, say), so that nothing of the conversation is left behind.
        const list = state.messages.filter((m) => !isLocalNotice(m));
        const firstUser = list.find((m) => m.role === "user");
        items.push({ kind: "create", conversation: key, owner, title: cutTitle(firstUser ? (firstUser.text ?? "") : "Chat") });
        const ids = new Set(messages.map((m) => m.id));
        toSave = [...list.filter((m) => !ids.has(m.id)), ...messages];
      }
      this.conversationKey = key;
    }
    for (const message of toSave) {
      if (isLocalNotice(message)) continue;
      items.push({
        kind: "message",
        conversation: key,
        owner,
        clientId: message.clientId ?? `${key}/${message.id}`,
        role: message.role,
        content: storedContent(message),
      });
    }
    this.queue.add(items);
    return key;
  }

  /** How many saves of the current conversation still wait, for the "not saved yet" mark. */
  showUnsaved(): void {
    const key = this.conversationKey;
    const unsavedCount = key === null ? 0 : this.queue.waitingFor(key);
    if (this.store.getState().unsavedCount !== unsavedCount) this.store.setState({ unsavedCount });
  }
}
