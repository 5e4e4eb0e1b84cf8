// How session events reach the conversation. Answer text arrives many times a second, so its
// pieces wait and are applied once per display frame; every other event is applied at once,
// after the waiting text when the event touches the answer's blocks. The step is a pure function
// of the state and the waiting text; the text and its frame are plain values that the store's
// runtime owns, so nothing here writes to the store. The frame scheduler and the clock are
// injected: the module touches neither the DOM nor real time by itself, which keeps it testable
// and lets the benchmark count updates.

import { applyTextFlush, reduceSessionEvent, type StateChange } from "./session-reducer";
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

export type SessionStep = {
  /** What the event changes (the given state itself when nothing changed). */
  change: StateChange;
  /** The answer text that still waits for its display frame afterwards. */
  waitingText: string;
  /** Whether a display frame is wanted for the waiting text. */
  wantsFrame: boolean;
  /** A sub-agent that finished: it leaves the list once its time on screen is over. */
  evictAgent?: string;
};

const merge = (state: ConversationState, change: StateChange): ConversationState =>
  change === state ? state : { ...state, ...change };

/** What one session event does to the state, given the answer text waiting for its frame. */
export function stepSessionEvent(state: ConversationState, waitingText: string, event: SessionEvent, now: number): SessionStep {
  if (event.kind === "text_delta") {
    if (typeof event.text !== "string" || event.text === "")
      return { change: state, waitingText, wantsFrame: waitingText !== "" };
    return { change: state, waitingText: waitingText + event.text, wantsFrame: true };
  }
  // Text that is still waiting for its frame came before this event. Anything that adds,
  // finishes or moves blocks must see that text first, or the answer's order would change.
  let change: StateChange;
  let text = waitingText;
  if (!LEAVES_BLOCKS_ALONE.has(event.kind) && text !== "") {
    const flushed = applyTextFlush(state, text, now);
    const next = merge(state, flushed);
    const after = reduceSessionEvent(next, event, now);
    change = after === next ? flushed : { ...flushed, ...after };
    text = "";
  } else {
    change = reduceSessionEvent(state, event, now);
  }
  const step: SessionStep = { change, waitingText: text, wantsFrame: text !== "" };
  if (event.kind === "agent_completed") step.evictAgent = event.agentId;
  return step;
}

/**
 * The answer text waiting for its display frame, and that frame. It holds no state of the
 * conversation: when the frame comes it hands the text to `onFrame`, whose owner applies it.
 */
export class WaitingText {
  private text = "";
  private frame: unknown = null;
  private readonly frames: FrameScheduler;
  private readonly onFrame: (text: string) => void;

  constructor(frames: FrameScheduler, onFrame: (text: string) => void) {
    this.frames = frames;
    this.onFrame = onFrame;
  }

  get value(): string {
    return this.text;
  }

  /** Takes the text a step left waiting, asking for a frame for it or giving the frame up. */
  update(step: Pick<SessionStep, "waitingText" | "wantsFrame">): void {
    this.text = step.waitingText;
    if (step.wantsFrame && this.frame === null) {
      this.frame = this.frames.request(() => {
        this.frame = null;
        const due = this.take();
        if (due !== "") this.onFrame(due);
      });
    } else if (!step.wantsFrame) {
      this.cancelFrame();
    }
  }

  /** Empties the waiting text and gives up its frame, returning the text. */
  take(): string {
    this.cancelFrame();
    const text = this.text;
    this.text = "";
    return text;
  }

  private cancelFrame(): void {
    if (this.frame !== null) this.frames.cancel(this.frame);
    this.frame = null;
  }
}
