// Feeds session events into the store. Answer text arrives many times a second, so its pieces
// are collected in a buffer and applied once per display frame; every other event is applied at
// once, after the waiting text when the event touches the answer's blocks. The frame scheduler, the clock and the timer are injected: the module touches neither the
// DOM nor real time by itself, which keeps it testable and lets the benchmark count updates.

import { AGENT_EVICT_CHECK_MS, applyTextFlush, evictAgent, reduceSessionEvent, type StateChange } from "./session-reducer";
import type { ConversationState } from "./state";
import type { SessionEvent, SessionEventKind } from "./types";

export type FrameScheduler = {
  request(callback: () => void): unknown;
  cancel(handle: unknown): void;
};

export type EngineClock = {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
};

export type StateAccess = {
  getState(): ConversationState;
  setState(update: (state: ConversationState) => StateChange): void;
};

export function defaultFrameScheduler(): FrameScheduler {
  const g = globalThis as { requestAnimationFrame?: (cb: () => void) => number; cancelAnimationFrame?: (h: number) => void };
  if (g.requestAnimationFrame && g.cancelAnimationFrame) {
    return {
      request: (callback) => g.requestAnimationFrame!(callback),
      cancel: (handle) => g.cancelAnimationFrame!(handle as number),
    };
  }
  // Outside a page (a worker or Node) a 16 ms timer stands in for the display frame.
  return {
    request: (callback) => setTimeout(callback, 16),
    cancel: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
}

export const systemClock: EngineClock = {
  now: () => Date.now(),
  setTimeout: (callback, ms) => setTimeout(callback, ms),
};

/** Events that change only counters and suggestions, so waiting text may stay batched. */
const LEAVES_BLOCKS_ALONE: ReadonlySet<SessionEventKind> = new Set([
  "token_budget_update",
  "prompt_suggestion",
  "cost_update",
  "agent_child_text_delta",
  "waiting_for_agents",
]);

export class SessionEventEngine {
  private buffer = "";
  private frame: unknown = null;
  private readonly store: StateAccess;
  private readonly frames: FrameScheduler;
  private readonly clock: EngineClock;

  constructor(store: StateAccess, frames: FrameScheduler, clock: EngineClock) {
    this.store = store;
    this.frames = frames;
    this.clock = clock;
  }

  handle(event: SessionEvent): void {
    if (event.kind === "text_delta") {
      if (typeof event.text !== "string" || event.text === "") return;
      this.buffer += event.text;
      if (this.frame === null) this.frame = this.frames.request(() => this.flush());
      return;
    }
    // Text that is still waiting for its frame came before this event. Anything that adds,
    // finishes or moves blocks must see that text first, or the answer's order would change.
    if (!LEAVES_BLOCKS_ALONE.has(event.kind)) this.flushNow();
    if (event.kind === "agent_completed") {
      const agentId = event.agentId;
      this.clock.setTimeout(() => {
        const now = this.clock.now();
        this.store.setState((state) => evictAgent(state, agentId, now));
      }, AGENT_EVICT_CHECK_MS);
    }
    const now = this.clock.now();
    this.store.setState((state) => reduceSessionEvent(state, event, now));
  }

  /** Applies the text waiting for its frame at once. */
  flushNow(): void {
    const text = this.takeBufferedText();
    if (text === "") return;
    const now = this.clock.now();
    this.store.setState((state) => applyTextFlush(state, text, now));
  }

  /** Empties the buffer and cancels its pending frame, returning the text it held. */
  takeBufferedText(): string {
    if (this.frame !== null) this.frames.cancel(this.frame);
    this.frame = null;
    const text = this.buffer;
    this.buffer = "";
    return text;
  }

  dropBufferedText(): void {
    this.takeBufferedText();
  }

  private flush(): void {
    this.frame = null;
    const text = this.buffer;
    this.buffer = "";
    if (text === "") return;
    const now = this.clock.now();
    this.store.setState((state) => applyTextFlush(state, text, now));
  }
}
