import { afterEach, describe, expect, it } from "vitest";
import { useLanguageStore } from "../../shared/i18n/i18n";
import type { MessageBlock, ToolUseBlock } from "../../conversation/types";
import { DRAWN_RESULT_LIMIT, walkBlocks } from "./block-walk";
import { formatDuration } from "./format-duration";

const text = (t: string): MessageBlock => ({ type: "text", text: t });
const thinking = (t = "hmm"): MessageBlock => ({ type: "thinking", thinking: t, startedAt: 1 });
let ids = 0;
const tool = (name: string, status: ToolUseBlock["status"] = "success"): ToolUseBlock => ({
  type: "tool_use",
  toolUseId: `t${++ids}`,
  name,
  input: {},
  status,
  startedAt: 1,
});
const agent = (agentStatus: "running" | "completed"): MessageBlock => ({
  type: "agent",
  agentId: "a",
  agentType: "explore",
  description: "d",
  agentStatus,
  agentDurationMs: 5,
  agentToolUseCount: 1,
  childBlocks: [],
  startedAt: 1,
});

/** The walk's items as short words: "group:3" for a group of three calls. */
function kinds(blocks: unknown[], streaming: boolean): string[] {
  return walkBlocks(blocks, streaming).items.map((item) => (item.kind === "group" ? `group:${item.blocks.length}` : item.kind));
}

describe("walkBlocks", () => {
  it.each<[string, unknown[], boolean, string[]]>([
    ["three finished reads fold into one group", [tool("read"), tool("read"), tool("read")], false, ["group:3"]],
    ["two reads, one running, stay separate", [tool("read"), tool("read", "running")], true, ["tool", "tool"]],
    ["two finished and one running still group", [tool("bash"), tool("bash", "running"), tool("grep")], true, ["group:3"]],
    ["a hidden tool ends a run and is not drawn", [tool("read"), tool("ask_user"), tool("read")], false, ["tool", "tool"]],
    ["a text ends a run", [tool("read"), text("x"), tool("read"), tool("read")], false, ["tool", "text", "group:2"]],
    // The agent's bookkeeping (plans, questions it asks through the bar, messages to its peers)
    // is not work the user needs to see; every tool that reads, runs or writes is drawn.
    [
      "bookkeeping tools are not drawn, working tools are",
      [tool("exit_plan_mode"), tool("AskUserQuestion"), tool("bash"), tool("send_message"), tool("write_file"), text("t")],
      false,
      ["tool", "tool", "text"],
    ],
    ["thinking before any tool is drawn", [thinking(), tool("read"), text("t")], false, ["thinking", "tool", "text"]],
    ["thinking after a tool is not drawn once finished", [tool("read"), thinking(), text("t")], false, ["tool", "text"]],
    [
      "thinking after a tool is not drawn while streaming unless it is last",
      [tool("read"), thinking(), text("t")],
      true,
      ["tool", "text"],
    ],
    ["thinking after a tool is drawn while streaming when it is last", [tool("read"), thinking()], true, ["tool", "thinking"]],
    ["empty thinking is not drawn", [thinking(""), text("t")], false, ["text"]],
    ["a running agent is left to the panel", [agent("running"), text("t")], true, ["text"]],
    ["a finished agent is drawn", [agent("completed")], false, ["agent"]],
    [
      "image and question blocks",
      [
        { type: "image", imageUrl: "data:image/png;base64,AA" },
        { type: "ask_user", question: "q?" },
      ],
      false,
      ["image", "question"],
    ],
    ["text that cleans to nothing is skipped", [text("(deadbeef)"), text("kept")], false, ["text"]],
    ["blocks of unknown kinds and non-objects are skipped", [null, 3, { type: "video" }, text("t")], false, ["text"]],
  ])("%s", (_name, blocks, streaming, expected) => {
    expect(kinds(blocks, streaming)).toEqual(expected);
  });

  it.each<[string, unknown[], boolean, { visible: boolean; bare: string; actions: boolean }]>([
    [
      "a finished message of thinking and empty text draws nothing",
      [thinking(), text("")],
      false,
      { visible: false, bare: "none", actions: false },
    ],
    [
      "the same while streaming shows its thinking row",
      [thinking(), text("")],
      true,
      { visible: true, bare: "none", actions: false },
    ],
    ["a streaming message without blocks shows a bare row", [], true, { visible: true, bare: "alone", actions: false }],
    [
      "a streaming message with only a running agent shows nothing",
      [agent("running")],
      true,
      { visible: false, bare: "none", actions: false },
    ],
    [
      "a finished message of hidden tools draws nothing",
      [tool("ask_user")],
      false,
      { visible: false, bare: "none", actions: false },
    ],
    [
      "streaming text with nothing else gets a bare row under it",
      [text("t")],
      true,
      { visible: true, bare: "after", actions: false },
    ],
    ["no bare row once a tool has finished", [tool("read"), text("t")], true, { visible: true, bare: "none", actions: false }],
    ["no bare row while a tool runs", [tool("read", "running")], true, { visible: true, bare: "none", actions: false }],
    ["a finished text gets the action row", [text("t")], false, { visible: true, bare: "none", actions: true }],
    ["a finished tool without text gets no action row", [tool("read")], false, { visible: true, bare: "none", actions: false }],
  ])("%s", (_name, blocks, streaming, expected) => {
    const walk = walkBlocks(blocks, streaming);
    expect({ visible: walk.visible, bare: walk.bareThinking, actions: walk.actions }).toEqual(expected);
  });

  it("copies the cleaned texts in order", () => {
    expect(walkBlocks([text("one (deadbeef)"), tool("read"), text("  two ")], false).copyTexts).toEqual(["one", "two"]);
  });

  it("keeps valid blocks as the same objects and mends wrongly typed ones", () => {
    const good = tool("read");
    const walk = walkBlocks(
      [good, { type: "tool_use", name: 7, status: null, input: "x" }, { type: "agent", agentStatus: 3, childBlocks: "no" }],
      false,
    );
    expect(walk.items[0].kind).toBe("group");
    const group = walk.items[0] as { blocks: ToolUseBlock[] };
    expect(group.blocks[0]).toBe(good);
    expect(group.blocks[1]).toMatchObject({ name: "", status: "error", toolUseId: "" });
    expect(walk.items[1]).toMatchObject({ kind: "agent", block: { agentStatus: "completed", childBlocks: [], description: "" } });
  });
});

describe("tool results as drawn", () => {
  // One line feed per character: the result views would draw one element for each.
  const huge = "+\n".repeat(DRAWN_RESULT_LIMIT);
  it.each<[string, unknown]>([
    ["a valid block", { ...tool("bash"), result: huge }],
    ["a block that is mended", { type: "tool_use", name: "bash", status: "success", result: huge }],
  ])("cuts the result of %s to the drawn limit, with a mark", (_name, block) => {
    const walk = walkBlocks([block], false);
    const drawn = (walk.items[0] as { block: ToolUseBlock }).block.result ?? "";
    expect(drawn.length).toBeLessThan(DRAWN_RESULT_LIMIT + 20);
    expect(drawn.endsWith("\n... (truncated)")).toBe(true);
    expect(huge.startsWith(drawn.slice(0, DRAWN_RESULT_LIMIT))).toBe(true);
  });

  it("keeps a block whose result fits as the same object", () => {
    const block = { ...tool("bash"), result: "ok" };
    expect((walkBlocks([block], false).items[0] as { block: ToolUseBlock }).block).toBe(block);
  });
});

describe("formatDuration", () => {
  afterEach(() => useLanguageStore.getState().setLang("ru"));
  it.each<[number, string, string]>([
    [0, "0ms", "0 мс"],
    [999, "999ms", "999 мс"],
    [1000, "1s", "1 с"],
    [1500, "1s", "1 с"],
    [59_999, "59s", "59 с"],
    [60_000, "1m 0s", "1 мин 0 с"],
    [65_000, "1m 5s", "1 мин 5 с"],
    [3_725_000, "62m 5s", "62 мин 5 с"],
    [-5, "0ms", "0 мс"],
    [Number.NaN, "0ms", "0 мс"],
  ])("%d ms reads %s in English and %s in Russian", (ms, english, russian) => {
    useLanguageStore.getState().setLang("en");
    expect(formatDuration(ms)).toBe(english);
    useLanguageStore.getState().setLang("ru");
    expect(formatDuration(ms)).toBe(russian);
  });
});
