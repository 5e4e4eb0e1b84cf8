// The tool views drawn for tests: blocks of a call and of an agent with the fields a test does
// not care about filled in, the clock stopped at one moment, and the English words shown.
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import type { AgentBlock, ToolUseBlock } from "../../conversation/types";
import { useLanguageStore } from "../../shared/i18n/i18n";

export const T0 = 1_700_000_000_000;

export function tool(over: Partial<ToolUseBlock> = {}): ToolUseBlock {
  return {
    type: "tool_use",
    toolUseId: "t1",
    name: "read",
    input: { file_path: "a.txt" },
    status: "success",
    startedAt: T0,
    ...over,
  };
}

export function agentBlock(over: Partial<AgentBlock> = {}): AgentBlock {
  return {
    type: "agent",
    agentId: "a1",
    agentType: "explore",
    description: "Look around",
    agentStatus: "completed",
    agentDurationMs: 4200,
    agentToolUseCount: 0,
    childBlocks: [],
    startedAt: T0,
    ...over,
  };
}

/** Stops the clock and switches to English before each test, and undoes both after it. */
export function installToolViews() {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
    // The cases below read the English words; the Russian ones are checked with the word rules.
    useLanguageStore.getState().setLang("en");
  });

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    useLanguageStore.getState().setLang("ru");
  });
}

export const card = (container: HTMLElement) => container.firstElementChild as HTMLElement;
