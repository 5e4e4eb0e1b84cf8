// The saves of Chat-mode conversations, kept until the service has taken each one. Saves run one
// at a time in the order they were made; one that fails for a passing reason (no network, the
// service down or overloaded) is tried again with growing pauses while the window lives, and the
// queue is written to the web view's storage after every change, so that a window closed during
// an outage saves what it held on its next start. Every save names itself with a client id, so
// that a save repeated after its answer was lost is stored once by a service that honours it.
//
// The user token is never written down: items remember only which account they belong to (its
// e-mail address), and wait after a restart until that account's token is handed in again.

import { ApiError } from "../shared/api/api";
import type { EngineClock } from "./session-engine";
import type { KeyValueStorage } from "./state";
import { readPersisted, type SaveItem } from "./cloud-save-items";

export const SAVE_QUEUE_KEY = "velkari_save_queue";

/** Pauses between attempts after passing failures; the last one repeats. */
export const SAVE_BACKOFF_MS = [1000, 2000, 4000, 8000, 16000, 30000] as const;

export type SaveTransport = {
  createSession: (token: string, record: Record<string, unknown>) => Promise<{ session: { id: string } }>;
  saveMessage: (token: string, sessionId: string, role: string, content: unknown, clientId?: string) => Promise<void>;
  /** Removes a stored conversation; without it a conversation that was replaced stays stored. */
  deleteSession?: (token: string, sessionId: string) => Promise<unknown>;
};

export type SaveQueueDeps = {
  storage: KeyValueStorage | null;
  transport: SaveTransport;
  clock: EngineClock;
  /** The account whose saves may run now (its e-mail address), or null when unknown. */
  owner: () => string | null;
  /** Told after every change of what is waiting, and of the stored ids. */
  onChange: () => void;
  /** Told when a stored conversation has been created for a local conversation key. */
  onCreated: (conversation: string, storedId: string) => void;
};

/** A refusal that will not change on a retry: the item is given up. 401 waits for a new token. */
function isFinal(error: unknown): boolean {
  return (
    error instanceof ApiError &&
    error.status >= 400 &&
    error.status < 500 &&
    error.status !== 401 &&
    error.status !== 408 &&
    error.status !== 429
  );
}

export class SaveQueue {
  private items: SaveItem[];
  private created: Record<string, string>;
  private token: string | null = null;
  private running = false;
  private inFlight: SaveItem | null = null;
  private failures = 0;
  private timer = 0;

  constructor(private readonly deps: SaveQueueDeps) {
    let text: string | null = null;
    try {
      text = deps.storage?.getItem(SAVE_QUEUE_KEY) ?? null;
    } catch {
      // Storage that refuses access starts empty; saves of this run still queue in memory.
    }
    const persisted = readPersisted(text);
    this.items = persisted.items;
    this.created = persisted.created;
  }

  /** The stored conversation created for a local key, once known. */
  storedIdOf(conversation: string): string | undefined {
    return this.created[conversation];
  }

  /** Remembers a stored id that is known already (a conversation opened from the service). */
  adopt(conversation: string, storedId: string): void {
    if (this.created[conversation] === storedId) return;
    this.created[conversation] = storedId;
    this.persist();
  }

  /** How many saves of a conversation are still waiting. */
  waitingFor(conversation: string): number {
    return this.items.filter((item) => item.conversation === conversation && item.kind !== "delete").length;
  }

  get waiting(): readonly SaveItem[] {
    return this.items;
  }

  /**
   * Queues saves after those waiting. A message saved again while its earlier save still waits
   * (a question marked not sent before it ever reached the service) replaces that save in its place.
   */
  add(items: SaveItem[]): void {
    if (items.length === 0) return;
    for (const item of items) {
      const waiting =
        item.kind === "message"
          ? this.items.findIndex((i) => i !== this.inFlight && i.kind === "message" && i.clientId === item.clientId)
          : -1;
      if (waiting >= 0) this.items[waiting] = item;
      else this.items.push(item);
    }
    this.changed();
    this.run();
  }

  /** The token to save with from now on (a new sign-in, the window's start); tries at once. */
  useToken(token: string): void {
    this.token = token;
    this.retryNow();
  }

  /** The service answered something else: waiting saves are tried now instead of after the pause. */
  retryNow(): void {
    this.failures = 0;
    this.timer += 1;
    this.run();
  }

  /** Sign-out: this window stops saving until a token is handed in again; nothing is dropped. */
  forgetToken(): void {
    this.token = null;
    this.timer += 1;
  }

  private persist(): void {
    try {
      if (this.items.length === 0) {
        this.deps.storage?.setItem(SAVE_QUEUE_KEY, "");
      } else {
        this.deps.storage?.setItem(SAVE_QUEUE_KEY, JSON.stringify({ items: this.items, created: this.pruned() }));
      }
    } catch {
      // A full or refused storage keeps the queue in memory: it is still saved while the window lives.
    }
  }

  /** Only the ids that waiting saves still need are written down. */
  private pruned(): Record<string, string> {
    const needed = new Set(this.items.map((item) => item.conversation));
    return Object.fromEntries(Object.entries(this.created).filter(([key]) => needed.has(key)));
  }

  private changed(): void {
    this.persist();
    this.deps.onChange();
  }

  /**
   * The first save that may run now: it belongs to the signed-in account. An account that is not
   * known matches only saves made while none was known, so that one account's words can never be
   * saved into another's.
   */
  private next(): SaveItem | undefined {
    const owner = this.deps.owner();
    return this.items.find((item) => item.owner === owner);
  }

  private drop(predicate: (item: SaveItem) => boolean): void {
    this.items = this.items.filter((item) => !predicate(item));
    this.changed();
  }

  /** A save of `conversation` was refused: a conversation it was to replace is kept. */
  private keepReplaced(conversation: string): (item: SaveItem) => boolean {
    return (item) => item.kind === "delete" && item.replacedBy === conversation;
  }

  private run(): void {
    if (this.running || this.token === null) return;
    const item = this.next();
    if (!item) return;
    const token = this.token;
    this.running = true;
    this.inFlight = item;
    void this.attempt(item, token).then((outcome) => {
      this.running = false;
      this.inFlight = null;
      if (outcome === "done") {
        this.failures = 0;
        this.run();
      } else if (outcome === "retry") {
        const pause = SAVE_BACKOFF_MS[Math.min(this.failures, SAVE_BACKOFF_MS.length - 1)];
        this.failures += 1;
        const timer = ++this.timer;
        this.deps.clock.setTimeout(() => {
          if (timer === this.timer) this.run();
        }, pause);
      }
    });
  }

  private async attempt(item: SaveItem, token: string): Promise<"done" | "retry"> {
    try {
      if (item.kind === "delete") {
        const storedId = this.created[item.conversation];
        // A conversation that was never created has nothing stored to remove.
        if (storedId !== undefined && this.deps.transport.deleteSession) {
          await this.deps.transport.deleteSession(token, storedId);
        }
      } else if (item.kind === "create") {
        const known = this.created[item.conversation];
        if (known === undefined) {
          const answer = await this.deps.transport.createSession(token, {
            mode: "cloud",
            title: item.title,
            client_id: item.conversation,
          });
          const id = answer?.session?.id;
          if (typeof id !== "string" || id === "") throw new Error("The service answered without a session id");
          this.created[item.conversation] = id;
          this.deps.onCreated(item.conversation, id);
        }
      } else {
        const storedId = this.created[item.conversation];
        if (storedId === undefined) {
          // Its conversation was never created (the creation was refused): nothing can hold it.
          const keep = this.keepReplaced(item.conversation);
          this.drop((i) => i === item || keep(i));
          return "done";
        }
        await this.deps.transport.saveMessage(token, storedId, item.role, item.content, item.clientId);
      }
      this.drop((i) => i === item);
      return "done";
    } catch (error) {
      if (!isFinal(error)) return "retry";
      // A refusal that a retry cannot change: a creation refused takes its conversation's saves
      // with it, a conversation that is gone (deleted elsewhere) as well; one bad message only itself.
      // A removal refused leaves the old conversation stored, which loses nothing.
      const keep = this.keepReplaced(item.conversation);
      if (item.kind === "create" || (error as ApiError).status === 404) {
        this.drop((i) => i.conversation === item.conversation || keep(i));
      } else {
        this.drop((i) => i === item || keep(i));
      }
      return "done";
    }
  }
}
