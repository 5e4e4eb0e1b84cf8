// Session events driven as the store's runtime drives them, for the tests of the event rules and
// of the display-frame batching: each step's change is stored, and eviction timers and display
// frames come back as changes of their own.
import { stepSessionEvent, WaitingText } from "./session-engine";
import { AGENT_EVICT_CHECK_MS, applyTextFlush, evictAgent, type StateChange } from "./session-reducer";
import { initialConversationState, type ConversationState } from "./state";
import { ManualClock, ManualFrames } from "./test-support";
import type { ChatMessage, MessageBlock, SessionEvent, ToolUseBlock } from "./types";

export type Step = SessionEvent | { frame: true } | { advance: number };

export const T0 = 1_700_000_000_000;

export function harness(given: Partial<ConversationState> = {}) {
  let state: ConversationState = { ...initialConversationState(null), isSending: true, ...given };
  let updates = 0;
  const frames = new ManualFrames();
  const clock = new ManualClock(T0);
  // Drives the events as the store's runtime does: each step's change is stored, and eviction
  // timers and display frames come back as their own changes.
  const store = (change: StateChange) => {
    if (change === state) return;
    state = { ...state, ...change };
    updates += 1;
  };
  const waiting = new WaitingText({ request: frames.request, cancel: frames.cancel }, (text) =>
    store(applyTextFlush(state, text, clock.now())),
  );
  const engine = {
    handle(event: SessionEvent) {
      const step = stepSessionEvent(state, waiting.value, event, clock.now());
      store(step.change);
      waiting.update(step);
      const agentId = step.evictAgent;
      if (agentId !== undefined) clock.setTimeout(() => store(evictAgent(state, agentId, clock.now())), AGENT_EVICT_CHECK_MS);
    },
  };
  const run = (steps: Step[]) => {
    for (const step of steps) {
      if ("frame" in step) frames.runFrame();
      else if ("advance" in step) clock.advance(step.advance);
      else engine.handle(step);
    }
  };
  return {
    run,
    engine,
    frames,
    get state() {
      return state;
    },
    get updates() {
      return updates;
    },
  };
}

export const frame = { frame: true } as const;
export const advance = (ms: number) => ({ advance: ms });
export const text = (t: string): SessionEvent => ({ kind: "text_delta", text: t });
export const thinking = (t: string): SessionEvent => ({ kind: "thinking_delta", text: t });
export const toolStart = (id: string, name = "bash"): SessionEvent => ({
  kind: "tool_use_start",
  toolUseId: id,
  name,
  input: { command: "ls" },
});
export const toolResult = (id: string, result: string, isError = false): SessionEvent => ({
  kind: "tool_use_result",
  toolUseId: id,
  result,
  isError,
});
export const spawned = (id: string, background = false): SessionEvent => ({
  kind: "agent_spawned",
  agentId: id,
  agentType: "general-purpose",
  description: "look around",
  background,
});
export const completed = (id: string, isError = false): SessionEvent => ({
  kind: "agent_completed",
  agentId: id,
  isError,
  durationMs: 1234,
  toolUseCount: 3,
});

export function streaming(blocks: MessageBlock[], id = "streaming-1"): ChatMessage {
  return { id, role: "assistant", blocks, createdAt: new Date(T0 - 5000) };
}

export const runningTool = (id: string, startedAt = T0): ToolUseBlock => ({
  type: "tool_use",
  toolUseId: id,
  name: "bash",
  input: {},
  status: "running",
  startedAt,
});

export const blocksOf = (m: ChatMessage | null | undefined) => m?.blocks ?? [];
