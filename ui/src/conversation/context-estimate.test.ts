import { describe, expect, it } from "vitest";
import { deviceWordKey, estimateContext, formatCost, formatPercent, lastPathComponent } from "./context-estimate";
import type { ChatMessage, MessageBlock } from "./types";

const at = new Date(0);
const user = (text: string): ChatMessage => ({ id: `u-${text.length}`, role: "user", text, createdAt: at });
const assistant = (...blocks: MessageBlock[]): ChatMessage => ({ id: "a", role: "assistant", blocks, createdAt: at });
const text = (n: number): MessageBlock => ({ type: "text", text: "x".repeat(n) });
const read = (path: unknown, name = "read_file", result?: string): MessageBlock => ({
  type: "tool_use",
  toolUseId: `t-${String(path)}`,
  name,
  input: { file_path: path },
  status: "success",
  startedAt: 0,
  ...(result !== undefined ? { result } : {}),
});

describe("context estimate", () => {
  it.each([
    // 4 characters to a token, rounded up; the share in steps of 0.1 rounds halves up.
    ["499 tokens show nothing", 499 * 4, 0, 499],
    ["500 tokens are 0.1 %", 500 * 4, 0.1, 500],
    ["1 character is 1 token", 1, 0, 1],
    ["12 500 tokens are 1.3 %", 12_500 * 4, 1.3, 12_500],
    ["never above 100", 5_000_000 * 4, 100, 5_000_000],
  ])("%s", (_name, chars, percent, tokens) => {
    const estimate = estimateContext([assistant(text(chars))], null);
    expect(estimate.percent).toBe(percent);
    expect(estimate.totalTokens).toBe(tokens);
  });

  it("counts every kind once, streaming message included but not counted as a message", () => {
    const tool: MessageBlock = {
      type: "tool_use",
      toolUseId: "t",
      name: "bash",
      input: { command: "ls" },
      status: "success",
      startedAt: 0,
      result: "r".repeat(8),
    };
    const messages = [user("u".repeat(9)), assistant(text(4), { type: "thinking", thinking: "t".repeat(5), startedAt: 0 }, tool)];
    const streaming = assistant(text(3), {
      type: "tool_use",
      toolUseId: "s",
      name: "x",
      input: undefined,
      status: "running",
      startedAt: 0,
    });
    const estimate = estimateContext(messages, streaming);
    expect(estimate.breakdown).toEqual({
      assistantText: 2, // 7 characters
      thinking: 2, // 5
      toolResults: 2, // 8
      toolInputs: 5, // '{"command":"ls"}' is 16, an absent input counts as '{}'
      userMessages: 3, // 9
    });
    expect(estimate.totalTokens).toBe(Math.ceil((7 + 5 + 8 + 18 + 9) / 4));
    expect(estimate.messageCount).toBe(2);
  });

  it("reports files read more than once by the file-reading tools only", () => {
    const estimate = estimateContext(
      [
        assistant(read("a.ts"), read("a.ts", "read"), read("b.ts"), read("b.ts"), read("b.ts")),
        assistant(read("c.ts"), read("c.ts", "grep"), read(42), read(42)),
      ],
      null,
    );
    expect(estimate.duplicateReads).toEqual([
      { path: "a.ts", count: 2 },
      { path: "b.ts", count: 3 },
    ]);
  });

  it("ignores fields of the wrong type in stored messages instead of failing", () => {
    const odd = {
      id: "o",
      role: "assistant",
      createdAt: at,
      blocks: [{ type: "text", text: 12 }, { type: "thinking" }],
    } as unknown as ChatMessage;
    expect(estimateContext([odd, { id: "u", role: "user", createdAt: at } as ChatMessage], null).totalTokens).toBe(0);
  });
});

describe("status bar formats", () => {
  it.each([
    [0.0042, "$0.0042"],
    [0.00999, "$0.0100"],
    [0.01, "$0.01"],
    [1.5, "$1.50"],
    [0, "$0.0000"],
  ])("cost %d shows as %s", (usd, shown) => {
    expect(formatCost(usd)).toBe(shown);
  });

  it.each([
    [0.1, "0.1"],
    [12, "12"],
    [12.5, "12.5"],
    [0.30000000000000004, "0.3"],
    [100, "100"],
  ])("percent %d shows as %s", (percent, shown) => {
    expect(formatPercent(percent)).toBe(shown);
  });

  it.each([
    [0, "ru", "status.devices"],
    [1, "ru", "status.device"],
    [2, "ru", "status.devicesFew"],
    [4, "ru", "status.devicesFew"],
    [5, "ru", "status.devices"],
    [11, "ru", "status.devices"],
    [12, "ru", "status.devices"],
    [21, "ru", "status.device"],
    [22, "ru", "status.devicesFew"],
    [111, "ru", "status.devices"],
    [0, "en", "status.devices"],
    [1, "en", "status.device"],
    [2, "en", "status.devices"],
  ] as const)("%d devices in %s take %s", (count, lang, key) => {
    expect(deviceWordKey(count, lang)).toBe(key);
  });

  it.each([
    ["C:\\Users\\ada\\app", "app"],
    ["/home/ada/site", "site"],
    ["/home/ada/site/", ""],
    ["C:\\work/mixed\\deep", "deep"],
    ["plain", "plain"],
  ])("project %s shows as %j", (path, shown) => {
    expect(lastPathComponent(path)).toBe(shown);
  });
});
