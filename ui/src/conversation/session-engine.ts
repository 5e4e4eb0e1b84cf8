// Feeds session events into the store. Answer text arrives many times a second, so its pieces
// are collected in a buffer and applied once per display frame; every other event is applied at
// once. The frame scheduler, the clock and the timer are injected: the module touches neither the
// DOM nor real time by itself, which keeps it testable and lets the benchmark count updates.

import {
  AGENT_EVICT_CHECK_MS,
  applyTextFlush,
  applyTurnComplete,
  evictAgent,
  reduceSessionEvent,
  type StateChange,
} from "./session-reducer";
import type { ConversationState } from "./state";
import type { SessionEvent } from "./types";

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
    switch (event.kind) {
      case "text_delta":
        this.buffer += typeof event.text === "string" ? event.text : "";
        if (this.frame === null) this.frame = this.frames.request(() => this.flush());
        return;
      case "turn_complete": {
        const text = this.takeBufferedText();
        const now = this.clock.now();
        this.store.setState((state) => applyTurnComplete(state, text, now));
        return;
      }
      case "error":
        // Text still waiting for its frame belongs to the turn that just failed; letting it land
        // later would open a new streaming message after the turn has ended.
        this.dropBufferedText();
        break;
      case "agent_completed": {
        const agentId = event.agentId;
        this.clock.setTimeout(() => {
          const now = this.clock.now();
          this.store.setState((state) => evictAgent(state, agentId, now));
        }, AGENT_EVICT_CHECK_MS);
        break;
      }
    }
    const now = this.clock.now();
    this.store.setState((state) => reduceSessionEvent(state, event, now));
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
