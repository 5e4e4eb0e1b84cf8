// The agent cards in the answer and the panel of agents that are still running.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ActiveAgent, AgentBlock, ToolUseBlock } from "../../conversation/types";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { ActiveAgentsPanel } from "./active-agents-panel";
import { AgentCard } from "./agent-card";
import { agentBlock, card, installToolViews, T0, tool } from "./tool-views-harness";

installToolViews();

describe("AgentCard", () => {
  it("stays open while running, closes itself 600 ms after it stops, and stays open when reopened", () => {
    const child = tool({ toolUseId: "c1" });
    const { container, rerender } = render(<AgentCard block={agentBlock({ agentStatus: "running", childBlocks: [child] })} />);
    expect(card(container).dataset.open).toBe("true");
    rerender(<AgentCard block={agentBlock({ agentStatus: "completed", childBlocks: [child], agentToolUseCount: 1 })} />);
    act(() => vi.advanceTimersByTime(599));
    expect(card(container).dataset.open).toBe("true");
    act(() => vi.advanceTimersByTime(1));
    expect(card(container).dataset.open).toBeUndefined();
    fireEvent.click(container.querySelector(".agent-card-header")!);
    act(() => vi.advanceTimersByTime(5000));
    expect(card(container).dataset.open).toBe("true");
  });

  it("stays open when the user opens a finished card before it would have closed itself", () => {
    const { container } = render(<AgentCard block={agentBlock({ agentText: "Found it", agentToolUseCount: 2 })} />);
    act(() => vi.advanceTimersByTime(100));
    fireEvent.click(container.querySelector(".agent-card-header")!);
    act(() => vi.advanceTimersByTime(2000));
    expect(card(container).dataset.open).toBe("true");
  });

  it("shows the elapsed time of a running agent and refreshes it", () => {
    const { container } = render(<AgentCard block={agentBlock({ agentStatus: "running", startedAt: T0 - 1500 })} />);
    expect(container.querySelector(".tool-duration")?.textContent).toBe("1s");
    act(() => vi.advanceTimersByTime(600));
    expect(container.querySelector(".tool-duration")?.textContent).toBe("2s");
    expect(screen.getByText("working...")).toBeTruthy();
  });

  it.each<[string, Partial<AgentBlock>, string | null, boolean]>([
    ["one call and nothing to open", { agentToolUseCount: 1 }, "1 tool call", false],
    ["several calls with a text", { agentToolUseCount: 3, agentText: "Found it" }, "3 tool calls", true],
    ["no calls", { agentToolUseCount: 0 }, null, false],
  ])("a finished agent with %s", (_, over, footer, canOpen) => {
    useLanguageStore.getState().setLang("en");
    const { container } = render(<AgentCard block={agentBlock(over)} />);
    expect(container.querySelector(".agent-card-footer")?.textContent ?? null).toBe(footer);
    expect(container.querySelector(".agent-chevron") !== null).toBe(canOpen);
    fireEvent.click(container.querySelector(".agent-card-header")!);
    expect(card(container).dataset.open === "true").toBe(canOpen);
  });

  it("labels types, marks background agents and failures, and reads the finished duration", () => {
    const { container } = render(
      <AgentCard
        block={agentBlock({ agentType: "general-purpose", background: true, agentStatus: "failed", agentDurationMs: 65_000 })}
      />,
    );
    expect(container.querySelector(".agent-type")?.textContent).toBe("Agent");
    expect(container.querySelector(".agent-bg-tag")).toBeTruthy();
    expect(card(container).classList.contains("agent-card-background")).toBe(true);
    expect(screen.getByLabelText("failed")).toBeTruthy();
    expect(container.querySelector(".tool-duration")?.textContent).toBe("1m 5s");
  });

  it("survives child blocks and texts of the wrong shape", () => {
    const block = agentBlock({
      childBlocks: "junk" as unknown as ToolUseBlock[],
      agentText: 7 as unknown as string,
      description: null as unknown as string,
    });
    expect(() => render(<AgentCard block={block} />)).not.toThrow();
  });
});

describe("ActiveAgentsPanel", () => {
  function agent(id: string, over: Partial<ActiveAgent> = {}): ActiveAgent {
    return {
      agentId: id,
      agentType: "general-purpose",
      description: `task ${id}`,
      status: "running",
      startedAt: T0,
      toolUseCount: 0,
      childBlocks: [],
      notified: false,
      isBackgrounded: false,
      ...over,
    };
  }

  it("lists only running agents, in order, each in its colour", () => {
    const agents = [agent("a"), agent("b", { status: "completed" }), agent("c", { agentType: "explore" })];
    const { container } = render(<ActiveAgentsPanel agents={agents} />);
    const rows = [...container.querySelectorAll(".agents-row")] as HTMLElement[];
    expect(rows.map((r) => r.dataset.agent)).toEqual(["a", "c"]);
    expect(rows.map((r) => (r.querySelector(".agents-type") as HTMLElement).style.getPropertyValue("--agent-colour"))).toEqual([
      "#e8a84c",
      "#4ca8e8",
    ]);
    expect(rows.map((r) => r.querySelector(".agents-type")?.textContent)).toEqual(["Agent", "explore"]);
  });

  it("draws nothing when no agent runs", () => {
    const { container } = render(<ActiveAgentsPanel agents={[agent("a", { status: "cancelled" })]} />);
    expect(container.innerHTML).toBe("");
  });

  it("advances elapsed times every 500 ms and shows the current tool and the call count", () => {
    const running = agent("a", { toolUseCount: 2, currentToolName: "read_file", currentToolInput: { file_path: "/x/y/z.rs" } });
    const { container } = render(<ActiveAgentsPanel agents={[running]} />);
    const elapsed = () => container.querySelector(".agents-row .tool-duration")?.textContent;
    expect(elapsed()).toBe("0ms");
    act(() => vi.advanceTimersByTime(1500));
    expect(elapsed()).toBe("1s");
    expect(container.querySelector(".agents-current")?.textContent).toBe("reading z.rs");
    expect(container.querySelector(".agents-calls")?.textContent).toBe("2 calls");
    act(() => useLanguageStore.getState().setLang("ru"));
    expect(container.querySelector(".agents-calls")?.textContent).toBe("2 вызова");
    expect(container.querySelector(".agents-current")?.textContent).toBe("читает z.rs");
  });

  it.each([
    ["en", 1, "1 call", "1 tool call"],
    ["ru", 1, "1 вызов", "1 вызов инструмента"],
    ["ru", 5, "5 вызовов", "5 вызовов инструментов"],
  ] as const)("counts calls in %s: %i", (lang, count, panel, card) => {
    useLanguageStore.getState().setLang(lang);
    const { container } = render(
      <>
        <ActiveAgentsPanel agents={[agent("a", { toolUseCount: count })]} />
        <AgentCard block={agentBlock({ agentToolUseCount: count })} />
      </>,
    );
    expect(container.querySelector(".agents-calls")?.textContent).toBe(panel);
    expect(container.querySelector(".agent-card-footer")?.textContent).toBe(card);
  });

  it("opens one row at a time, listing its last ten calls", () => {
    const children = Array.from({ length: 12 }, (_, i) =>
      tool({
        toolUseId: `c${i}`,
        name: "bash",
        input: { command: `step ${i}` },
        status: i === 11 ? "running" : "success",
        durationMs: i === 11 ? undefined : 10,
      }),
    );
    const { container } = render(
      <ActiveAgentsPanel agents={[agent("a", { childBlocks: children }), agent("b", { childBlocks: [children[0]] })]} />,
    );
    const headers = container.querySelectorAll(".agents-row-header");
    fireEvent.click(headers[0]);
    const texts = [...container.querySelectorAll(".agents-child-text")].map((c) => c.textContent);
    expect(texts).toEqual(Array.from({ length: 10 }, (_, i) => `$ step ${i + 2}`));
    fireEvent.click(headers[1]);
    expect([...container.querySelectorAll(".agents-row")].map((r) => (r as HTMLElement).dataset.open)).toEqual([
      undefined,
      "true",
    ]);
    fireEvent.click(headers[1]);
    expect(container.querySelectorAll(".agents-child")).toHaveLength(0);
  });
});
