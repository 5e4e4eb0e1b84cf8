// The events of a cloud answer, each applied to the streaming message on its own.

import { describe, expect, it } from "vitest";
import type { CloudStreamEvent } from "./cloud-stream";
import { reduceCloudEvent } from "./cloud-reducer";
import { initialConversationState, type ConversationState } from "./state";
import type { MessageBlock } from "./types";

const T0 = 1_700_000_000_000;

function apply(events: (CloudStreamEvent | { advance: number })[], given: MessageBlock[] | null = null) {
  let now = T0;
  let state: ConversationState = {
    ...initialConversationState(null),
    streamingAssistant: given ? { id: "streaming-1", role: "assistant", blocks: given, createdAt: new Date(T0) } : null,
  };
  let changes = 0;
  for (const event of events) {
    if ("advance" in event) {
      now += event.advance;
      continue;
    }
    const change = reduceCloudEvent(state, event, now, "streaming-9");
    if (change !== state) {
      state = { ...state, ...change };
      changes += 1;
    }
  }
  return { state, changes, blocks: state.streamingAssistant?.blocks ?? [] };
}

describe("cloud answer events", () => {
  it("starts the streaming message with the turn's id when none exists", () => {
    const { state } = apply([{ type: "text_delta", text: "Hi" }]);
    expect(state.streamingAssistant).toMatchObject({
      id: "streaming-9",
      role: "assistant",
      blocks: [{ type: "text", text: "Hi" }],
    });
  });

  it.each<[string, (CloudStreamEvent | { advance: number })[], MessageBlock[]]>([
    [
      "joins text pieces",
      [
        { type: "text_delta", text: "a" },
        { type: "text_delta", text: "b" },
      ],
      [{ type: "text", text: "ab" }],
    ],
    [
      "grows thinking, and starts a new block after text",
      [
        { type: "thinking_delta", text: "x" },
        { type: "thinking_delta", text: "y" },
        { type: "text_delta", text: "t" },
        { type: "thinking_delta", text: "z" },
      ],
      [
        { type: "thinking", thinking: "xy", startedAt: T0 },
        { type: "text", text: "t" },
        { type: "thinking", thinking: "z", startedAt: T0 },
      ],
    ],
    [
      "finishes a tool with its result and duration, naming an unnamed tool",
      [
        { type: "tool_use_start", toolUseId: "t1", toolInput: { q: 1 } },
        { advance: 40 },
        { type: "tool_result", toolUseId: "t1", toolResult: "r", toolIsError: true },
      ],
      [
        {
          type: "tool_use",
          toolUseId: "t1",
          name: "tool",
          input: { q: 1 },
          status: "error",
          startedAt: T0,
          result: "r",
          durationMs: 40,
        },
      ],
    ],
    [
      "leaves a result the service did not send absent",
      [
        { type: "tool_use_start", toolUseId: "t1", toolName: "search" },
        { type: "tool_result", toolUseId: "t1" },
      ],
      [{ type: "tool_use", toolUseId: "t1", name: "search", input: undefined, status: "success", startedAt: T0, durationMs: 0 }],
    ],
    [
      "adds images and questions as blocks",
      [
        { type: "sandbox_image", image: "data:image/png;base64,AA" },
        { type: "ask_user", question: "Which?", options: ["a"] },
      ],
      [
        { type: "image", imageUrl: "data:image/png;base64,AA" },
        { type: "ask_user", question: "Which?", options: ["a"] },
      ],
    ],
  ])("%s", (_name, events, expected) => {
    expect(apply(events).blocks).toEqual(expected);
  });

  it.each<[string, CloudStreamEvent]>([
    ["empty text", { type: "text_delta", text: "" }],
    ["empty thinking", { type: "thinking_delta", text: "" }],
    ["a result for an unknown tool", { type: "tool_result", toolUseId: "nope", toolResult: "r" }],
    ["an image without an address", { type: "sandbox_image", image: "" }],
    ["the start of the message", { type: "message_start" }],
  ])("%s changes nothing", (_name, event) => {
    expect(apply([event], [{ type: "text", text: "kept" }]).changes).toBe(0);
  });
});
