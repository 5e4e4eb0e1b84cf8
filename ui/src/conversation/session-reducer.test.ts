import { describe, expect, it } from "vitest";
import { stepSessionEvent, WaitingText } from "./session-engine";
import { AGENT_EVICT_CHECK_MS, applyTextFlush, evictAgent, type StateChange } from "./session-reducer";
import { initialConversationState, type ConversationState } from "./state";
import { ManualClock, ManualFrames } from "./test-support";
import type { ChatMessage, MessageBlock, SessionEvent, ToolUseBlock } from "./types";

type Step = SessionEvent | { frame: true } | { advance: number };

const T0 = 1_700_000_000_000;

function harness(given: Partial<ConversationState> = {}) {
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

const frame = { frame: true } as const;
const advance = (ms: number) => ({ advance: ms });
const text = (t: string): SessionEvent => ({ kind: "text_delta", text: t });
const thinking = (t: string): SessionEvent => ({ kind: "thinking_delta", text: t });
const toolStart = (id: string, name = "bash"): SessionEvent => ({
  kind: "tool_use_start",
  toolUseId: id,
  name,
  input: { command: "ls" },
});
const toolResult = (id: string, result: string, isError = false): SessionEvent => ({
  kind: "tool_use_result",
  toolUseId: id,
  result,
  isError,
});
const spawned = (id: string, background = false): SessionEvent => ({
  kind: "agent_spawned",
  agentId: id,
  agentType: "general-purpose",
  description: "look around",
  background,
});
const completed = (id: string, isError = false): SessionEvent => ({
  kind: "agent_completed",
  agentId: id,
  isError,
  durationMs: 1234,
  toolUseCount: 3,
});

function streaming(blocks: MessageBlock[], id = "streaming-1"): ChatMessage {
  return { id, role: "assistant", blocks, createdAt: new Date(T0 - 5000) };
}

const runningTool = (id: string, startedAt = T0): ToolUseBlock => ({
  type: "tool_use",
  toolUseId: id,
  name: "bash",
  input: {},
  status: "running",
  startedAt,
});

const blocksOf = (m: ChatMessage | null | undefined) => m?.blocks ?? [];

describe("text pieces and display frames", () => {
  it("applies all pieces of one frame in one update and one text block, in order", () => {
    const h = harness();
    h.run([text("Hel"), text("lo, "), text("world")]);
    expect(h.updates).toBe(0);
    expect(h.frames.requested).toBe(1);
    h.run([frame]);
    expect(h.updates).toBe(1);
    expect(blocksOf(h.state.streamingAssistant)).toEqual([{ type: "text", text: "Hello, world" }]);
    expect(h.state.streamingAssistant?.id).toBe(`streaming-${T0}`);
  });

  it("closes a running tool as a success with its duration when later text is flushed", () => {
    const h = harness();
    h.run([toolStart("t1"), advance(250), text("done"), frame]);
    const [tool, after] = blocksOf(h.state.streamingAssistant);
    expect(tool).toMatchObject({ type: "tool_use", status: "success", durationMs: 250 });
    expect(after).toEqual({ type: "text", text: "done" });
  });

  it.each([
    ["an error event", { kind: "error", message: "failed" } as SessionEvent],
    ["the end of the turn without a streaming message", { kind: "turn_complete" } as SessionEvent],
  ])("puts waiting text into the turn it belongs to before %s, and none lands later", (_name, ending) => {
    const h = harness();
    h.run([text("late"), ending, frame]);
    expect(h.state.streamingAssistant).toBeNull();
    expect(h.state.messages.map(blocksOf)).toEqual([[{ type: "text", text: "late" }]]);
    expect(h.state.isSending).toBe(false);
    expect(h.frames.waiting).toBe(0);
  });

  it.each<[string, SessionEvent[], MessageBlock["type"][]]>([
    ["a tool that starts", [toolStart("t1")], ["text", "tool_use"]],
    ["thinking", [thinking("hm")], ["text", "thinking"]],
    ["a tool's result", [toolStart("t1"), text("b"), toolResult("t1", "ok")], ["text", "tool_use", "text"]],
  ])("keeps text before %s that arrives in the same frame", (_name, events, types) => {
    const h = harness();
    h.run([text("Let me run the tests."), ...events, advance(5), frame]);
    expect(blocksOf(h.state.streamingAssistant).map((b) => b.type)).toEqual(types);
    expect(blocksOf(h.state.streamingAssistant)[0]).toEqual({ type: "text", text: "Let me run the tests." });
  });

  it("leaves a tool started after waiting text running when the frame comes", () => {
    const h = harness();
    h.run([text("Let me run the tests."), toolStart("t1"), advance(5), frame]);
    expect(blocksOf(h.state.streamingAssistant)[1]).toMatchObject({ type: "tool_use", status: "running" });
  });

  it("keeps text before a sub-agent's report that arrives in the same frame", () => {
    const h = harness();
    h.run([spawned("a1"), text("Starting."), completed("a1"), frame]);
    expect(h.state.messages.map((m) => blocksOf(m).map((b) => b.type))).toEqual([["text"], ["agent"]]);
    expect(h.state.streamingAssistant).toBeNull();
  });

  it("still batches consecutive pieces around events that leave the blocks alone", () => {
    const h = harness();
    h.run([text("a"), { kind: "cost_update", totalCostUsd: 1, totalInputTokens: 1, totalOutputTokens: 1, calls: 1 }, text("b")]);
    expect(h.updates).toBe(1);
    h.run([frame]);
    expect(h.updates).toBe(2);
    expect(blocksOf(h.state.streamingAssistant)).toEqual([{ type: "text", text: "ab" }]);
  });

  it("gives the same blocks with batching as with every event applied alone, for random interleavings", () => {
    // A small seeded generator keeps failures reproducible without a property-testing library.
    let seed = 12345;
    const random = (n: number) => {
      // mulberry32
      seed = (seed + 0x6d2b79f5) | 0;
      let x = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      x = (x + Math.imul(x ^ (x >>> 7), 61 | x)) ^ x;
      return ((x ^ (x >>> 14)) >>> 0) % n;
    };
    const pick = (i: number): SessionEvent => {
      const id = `t${random(3)}`;
      switch (random(8)) {
        case 0:
          return toolStart(`${id}-${i}`);
        case 1:
          return toolResult(`${id}-${i - 1}`, "ok", random(2) === 0);
        case 2:
          return thinking("th");
        case 3:
          return spawned(`a${random(2)}`);
        case 4:
          return completed(`a${random(2)}`);
        default:
          return text(`w${i} `);
      }
    };
    for (let round = 0; round < 200; round++) {
      const events = Array.from({ length: 2 + random(14) }, (_, i) => pick(i));
      const batched = harness();
      const alone = harness();
      for (const event of events) {
        batched.run([event]);
        alone.run([event, frame]);
        if (random(4) === 0) batched.run([frame]);
      }
      batched.run([frame]);
      const shape = (h: ReturnType<typeof harness>) => [...h.state.messages, h.state.streamingAssistant].map((m) => blocksOf(m));
      expect(shape(batched), JSON.stringify(events)).toEqual(shape(alone));
    }
  });
});

describe("session event rules", () => {
  type Case = { name: string; given?: Partial<ConversationState>; steps: Step[]; check: (s: ConversationState) => void };
  const long = (n: number, ch = "x") => ch.repeat(n);

  const cases: Case[] = [
    {
      name: "a thinking block grows while under 2048 units, then drops further pieces",
      given: { streamingAssistant: streaming([{ type: "thinking", thinking: long(2047), startedAt: T0 }]) },
      steps: [thinking("ab"), thinking("c")],
      check: (s) =>
        expect(blocksOf(s.streamingAssistant)).toEqual([{ type: "thinking", thinking: long(2047) + "ab", startedAt: T0 }]),
    },
    {
      name: "a thinking piece after a text block starts a new thinking block",
      given: { streamingAssistant: streaming([{ type: "text", text: "a" }]) },
      steps: [advance(10), thinking("hmm")],
      check: (s) => expect(blocksOf(s.streamingAssistant)[1]).toEqual({ type: "thinking", thinking: "hmm", startedAt: T0 + 10 }),
    },
    {
      name: "the end of a turn keeps 500 units of thinking whole and cuts 501",
      given: {
        streamingAssistant: streaming([
          { type: "thinking", thinking: long(500), startedAt: T0 },
          { type: "text", text: "a" },
          { type: "thinking", thinking: long(501, "y"), startedAt: T0 },
        ]),
      },
      steps: [{ kind: "turn_complete" }],
      check: (s) => {
        const [first, , third] = blocksOf(s.messages[0]);
        expect(first).toMatchObject({ thinking: long(500) });
        expect(third).toMatchObject({ thinking: long(500, "y") + "\n…(truncated)" });
      },
    },
    {
      name: "a result of 2048 units stays whole and one of 2049 is cut",
      given: { streamingAssistant: streaming([runningTool("a"), runningTool("b")]) },
      steps: [toolResult("a", long(2048)), toolResult("b", long(2049))],
      check: (s) => {
        const [a, b] = blocksOf(s.streamingAssistant) as ToolUseBlock[];
        expect(a.result).toBe(long(2048));
        expect(b.result).toBe(long(2048) + "\n... (truncated)");
      },
    },
    {
      name: "a result with an error marks the tool failed and a later result overwrites it",
      given: { streamingAssistant: streaming([runningTool("a", T0 - 40)]) },
      steps: [toolResult("a", "boom", true), advance(60), toolResult("a", "ok")],
      check: (s) => expect(blocksOf(s.streamingAssistant)[0]).toMatchObject({ status: "success", result: "ok", durationMs: 100 }),
    },
    {
      name: "a refusal marks the tool failed with the reason, not cut",
      given: { streamingAssistant: streaming([runningTool("a", T0 - 5)]) },
      steps: [{ kind: "permission_denied", toolUseId: "a", reason: long(3000) }],
      check: (s) =>
        expect(blocksOf(s.streamingAssistant)[0]).toMatchObject({ status: "error", result: long(3000), durationMs: 5 }),
    },
    {
      name: "a tool without a start time gets no duration",
      given: { streamingAssistant: streaming([runningTool("a", 0)]) },
      steps: [toolResult("a", "ok")],
      check: (s) => expect(blocksOf(s.streamingAssistant)[0]).not.toHaveProperty("durationMs"),
    },
    {
      name: "a result for an unknown tool changes no block but leaves an empty streaming message",
      steps: [toolResult("nope", "x")],
      check: (s) =>
        expect(s.streamingAssistant).toEqual({ id: `streaming-${T0}`, role: "assistant", blocks: [], createdAt: new Date(T0) }),
    },
    {
      name: "the end of a turn without a streaming message only stops sending",
      given: { messages: [streaming([], "m0")] },
      steps: [{ kind: "turn_complete" }],
      check: (s) => {
        expect(s.isSending).toBe(false);
        expect(s.messages).toHaveLength(1);
      },
    },
    {
      name: "the end of a turn folds waiting text in, closes tools and sub-agent tools, and finishes the message",
      given: {
        streamingAssistant: streaming([
          { type: "text", text: "Hi" },
          runningTool("a", T0 - 30),
          {
            type: "agent",
            agentId: "g",
            agentType: "t",
            description: "d",
            agentStatus: "completed",
            agentDurationMs: 1,
            agentToolUseCount: 1,
            childBlocks: [runningTool("c", T0 - 7)],
            startedAt: T0,
          },
        ]),
      },
      steps: [text(" there"), { kind: "turn_complete" }],
      check: (s) => {
        expect(s.streamingAssistant).toBeNull();
        expect(s.isSending).toBe(false);
        const done = s.messages[0];
        expect(done.completedAt).toEqual(new Date(T0));
        expect(blocksOf(done)).toMatchObject([
          { type: "text", text: "Hi" },
          { status: "success", durationMs: 30 },
          { type: "agent", childBlocks: [{ status: "success", durationMs: 7 }] },
          { type: "text", text: " there" },
        ]);
      },
    },
    {
      name: "an error keeps a streamed part that shows a tool and reports the message",
      given: { streamingAssistant: streaming([runningTool("a")]) },
      steps: [{ kind: "error", message: "model overloaded" }],
      check: (s) => {
        expect(s.messages[0].completedAt).toEqual(new Date(T0));
        expect(s).toMatchObject({ streamingAssistant: null, isSending: false, error: "model overloaded" });
      },
    },
    {
      name: "an error drops a streamed part that holds only thinking or empty text",
      given: {
        streamingAssistant: streaming([
          { type: "thinking", thinking: "t", startedAt: T0 },
          { type: "text", text: "" },
        ]),
      },
      steps: [{ kind: "error", message: "x" }],
      check: (s) => expect(s.messages).toEqual([]),
    },
    {
      name: "a second spawn of a known agent only changes whether it runs in the background",
      steps: [spawned("g"), advance(500), { ...spawned("g", true), description: "other" } as SessionEvent],
      check: (s) => expect(s.activeAgents.g).toMatchObject({ description: "look around", startedAt: T0, isBackgrounded: true }),
    },
    {
      name: "child tools of a known agent are recorded; the current tool follows the last child",
      steps: [
        spawned("g"),
        { kind: "agent_child_tool_start", agentId: "g", toolUseId: "c1", name: "read", input: { p: 1 } },
        { kind: "agent_child_tool_start", agentId: "g", toolUseId: "c2", name: "grep", input: { p: 2 } },
        advance(20),
        { kind: "agent_child_tool_result", agentId: "g", toolUseId: "c1", result: "x".repeat(2049), isError: true },
      ],
      check: (s) => {
        const agent = s.activeAgents.g;
        expect(agent.toolUseCount).toBe(2);
        expect(agent.childBlocks[0]).toMatchObject({
          status: "error",
          durationMs: 20,
          result: "x".repeat(2048) + "\n... (truncated)",
        });
        expect(agent).toMatchObject({ currentToolName: "grep", currentToolInput: { p: 2 } });
      },
    },
    {
      name: "child events and completion of an agent that was never spawned change nothing",
      steps: [
        { kind: "agent_child_tool_start", agentId: "ghost", toolUseId: "c", name: "n", input: {} },
        { kind: "agent_child_tool_result", agentId: "ghost", toolUseId: "c", result: "r", isError: false },
        { kind: "agent_cancelled", agentId: "ghost" },
        completed("ghost"),
      ],
      check: (s) => {
        expect(s.activeAgents).toEqual({});
        expect(s.messages).toEqual([]);
      },
    },
    {
      name: "a completion closes child tools and appends a report; a second completion changes nothing",
      steps: [
        spawned("g"),
        { kind: "agent_child_tool_start", agentId: "g", toolUseId: "c1", name: "read", input: {} },
        advance(100),
        completed("g", true),
        completed("g"),
      ],
      check: (s) => {
        expect(s.messages).toHaveLength(1);
        expect(s.messages[0]).toMatchObject({ id: "agent-complete-g", role: "assistant", completedAt: new Date(T0 + 100) });
        expect(blocksOf(s.messages[0])).toEqual([
          {
            type: "agent",
            agentId: "g",
            agentType: "general-purpose",
            description: "look around",
            agentStatus: "failed",
            agentDurationMs: 1234,
            agentToolUseCount: 3,
            childBlocks: [
              { type: "tool_use", toolUseId: "c1", name: "read", input: {}, status: "success", startedAt: T0, durationMs: 100 },
            ],
            startedAt: T0,
          },
        ]);
        expect(s.activeAgents.g).toMatchObject({ status: "failed", notified: true, evictAfter: T0 + 100 + 30000 });
        expect(s.isSending).toBe(true);
      },
    },
    {
      name: "a completion in the middle of an answer splits it around the report",
      steps: [spawned("g"), text("before"), frame, advance(5), completed("g"), advance(5), text("after"), frame],
      check: (s) => {
        expect(s.messages.map((m) => m.id)).toEqual([`streaming-${T0}`, "agent-complete-g"]);
        expect(blocksOf(s.messages[0])).toEqual([{ type: "text", text: "before" }]);
        expect(s.messages[0].completedAt).toEqual(new Date(T0 + 5));
        expect(s.streamingAssistant?.id).toBe(`streaming-${T0 + 10}`);
        expect(blocksOf(s.streamingAssistant)).toEqual([{ type: "text", text: "after" }]);
      },
    },
    {
      name: "a finished agent stays 31 s and is then evicted, also when cancelled meanwhile",
      steps: [
        spawned("g"),
        spawned("h"),
        completed("g"),
        completed("h"),
        { kind: "agent_cancelled", agentId: "h" },
        advance(30999),
      ],
      check: (s) => expect(Object.keys(s.activeAgents)).toEqual(["g", "h"]),
    },
    {
      name: "the eviction check removes the finished agent at 31 s and keeps a running one",
      steps: [spawned("g"), spawned("r"), completed("g"), advance(31000)],
      check: (s) => expect(Object.keys(s.activeAgents)).toEqual(["r"]),
    },
    {
      name: "a budget update without an effort keeps the effort level",
      given: { currentEffort: "high" },
      steps: [{ kind: "token_budget_update", budgetPercent: 42, outputTokens: 900 }],
      check: (s) => expect(s).toMatchObject({ tokenBudgetPercent: 42, tokenBudgetUsed: 900, currentEffort: "high" }),
    },
    {
      name: "a budget update with an effort sets it, and a null effort clears it",
      given: { currentEffort: "high" },
      steps: [
        { kind: "token_budget_update", budgetPercent: 1, outputTokens: 2, effortSetting: "max" },
        { kind: "token_budget_update", budgetPercent: 3, outputTokens: 4, effortSetting: null },
      ],
      check: (s) => expect(s).toMatchObject({ tokenBudgetPercent: 3, tokenBudgetUsed: 4, currentEffort: null }),
    },
    {
      name: "cost and suggestion updates copy the running totals",
      steps: [
        { kind: "cost_update", totalCostUsd: 0.25, totalInputTokens: 10, totalOutputTokens: 20, calls: 2 },
        { kind: "prompt_suggestion", suggestion: "Run the tests" },
        { kind: "waiting_for_agents" },
        { kind: "agent_child_text_delta" },
        { kind: "something_new" } as unknown as SessionEvent,
      ],
      check: (s) => {
        expect(s).toMatchObject({ sessionCostUsd: 0.25, sessionInputTokens: 10, sessionOutputTokens: 20, sessionCalls: 2 });
        expect(s.promptSuggestion).toBe("Run the tests");
        expect(s.streamingAssistant).toBeNull();
      },
    },
  ];

  it.each(cases)("$name", ({ given, steps, check }) => {
    const h = harness(given);
    h.run(steps);
    check(h.state);
  });

  it("events that change nothing wake no subscriber", () => {
    const h = harness({ streamingAssistant: streaming([{ type: "thinking", thinking: "x".repeat(2048), startedAt: T0 }]) });
    h.run([thinking("more"), completed("ghost"), { kind: "waiting_for_agents" }, text(""), frame]);
    expect(h.updates).toBe(0);
  });
});
