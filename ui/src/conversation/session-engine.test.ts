// Answer text batched per display frame, and the order it keeps with the events around it.
import { describe, expect, it } from "vitest";
import type { MessageBlock, SessionEvent } from "./types";
import {
  T0,
  advance,
  blocksOf,
  completed,
  frame,
  harness,
  spawned,
  text,
  thinking,
  toolResult,
  toolStart,
} from "./session-harness";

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
