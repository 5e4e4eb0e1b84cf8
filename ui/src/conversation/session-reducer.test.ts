// What each session event does to the conversation.
import { describe, expect, it } from "vitest";
import type { ConversationState } from "./state";
import type { SessionEvent, ToolUseBlock } from "./types";
import {
  T0,
  advance,
  blocksOf,
  completed,
  frame,
  harness,
  runningTool,
  spawned,
  streaming,
  text,
  thinking,
  toolResult,
  type Step,
} from "./session-harness";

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
