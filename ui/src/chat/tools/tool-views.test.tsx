import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useConversationStore } from "../../conversation/conversation-store";
import type { ActiveAgent, AgentBlock, ToolUseBlock } from "../../conversation/types";
import { useLanguageStore } from "../../shared/i18n/i18n";
import { ActiveAgentsPanel } from "./active-agents-panel";
import { AgentCard } from "./agent-card";
import { QuestionCard } from "./question-card";
import { ToolCard } from "./tool-card";
import { ToolGroupCard } from "./tool-group-card";

const T0 = 1_700_000_000_000;

function tool(over: Partial<ToolUseBlock> = {}): ToolUseBlock {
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

function agentBlock(over: Partial<AgentBlock> = {}): AgentBlock {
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

const card = (container: HTMLElement) => container.firstElementChild as HTMLElement;

describe("ToolCard", () => {
  it.each<[string, Partial<ToolUseBlock>, boolean]>([
    ["finished with a result", { status: "success", result: "text" }, true],
    ["failed with a result", { status: "error", result: "denied" }, true],
    ["running with a result", { status: "running", result: "partial" }, false],
    ["finished without a result", { status: "success" }, false],
    ["finished with a result that is not text", { status: "success", result: { a: 1 } as unknown as string }, false],
  ])("a call %s opens on click: %s", (_, over, opens) => {
    const { container } = render(<ToolCard block={tool(over)} />);
    fireEvent.click(card(container));
    expect(card(container).dataset.open).toBe(opens ? "true" : undefined);
    if (opens) {
      fireEvent.click(card(container));
      expect(card(container).dataset.open).toBeUndefined();
    }
  });

  it("shows the duration (0 included) and, while running, the working word", () => {
    const { container, rerender } = render(
      <ToolCard block={tool({ status: "running", durationMs: undefined })} labels={{ working: "Busy" }} />,
    );
    expect(screen.getByText("Busy")).toBeTruthy();
    expect(screen.getByLabelText("running")).toBeTruthy();
    rerender(<ToolCard block={tool({ status: "success", durationMs: 0 })} />);
    expect(container.querySelector(".tool-duration")?.textContent).toBe("0ms");
    expect(screen.queryByText("Working...")).toBeNull();
  });

  it("draws a block without a name as an unknown tool", () => {
    render(<ToolCard block={tool({ name: undefined as unknown as string, input: { note: "hello" } })} />);
    expect(screen.getByText("Unknown")).toBeTruthy();
    expect(screen.getByText("hello")).toBeTruthy();
  });

  it("opens an edit as a coloured diff without the lines a diff does not have", () => {
    const result = "@@ -1 +1 @@\n-old line\n+new line\n kept\nSummary text";
    const { container } = render(<ToolCard block={tool({ name: "edit_file", result })} />);
    fireEvent.click(card(container));
    const lines = [...container.querySelectorAll(".tool-diff-line")].map((l) => [l.textContent, l.className.split(" ")[1]]);
    expect(lines).toEqual([
      ["@@ -1 +1 @@", "tool-diff-context"],
      ["-old line", "tool-diff-remove"],
      ["+new line", "tool-diff-add"],
      [" kept", "tool-diff-context"],
    ]);
    expect(container.textContent).not.toContain("Summary text");
  });

  it.each([
    ["$ make\nbuilt\n\nexit code: 2", ["built"], "exit 2", "tool-exit-fail"],
    ["ok\nExit Code: 0", ["ok"], "exit 0", "tool-exit-ok"],
  ])("opens a command as its output and the exit code once, as a badge", (result, lines, badge, tone) => {
    const { container } = render(<ToolCard block={tool({ name: "Bash", input: { command: "make" }, result })} />);
    fireEvent.click(card(container));
    expect([...container.querySelectorAll(".tool-output-line")].map((l) => l.textContent)).toEqual(lines);
    const shown = container.querySelector(".tool-exit-badge")!;
    expect([shown.textContent, shown.classList.contains(tone)]).toEqual([badge, true]);
  });

  it("counts a wait down second by second, then says done, and starts again when drawn anew", () => {
    const block = tool({ name: "sleep", input: { seconds: 3 }, status: "running" });
    const { container, unmount } = render(<ToolCard block={block} />);
    const shown = () => container.querySelector(".tool-countdown, .tool-countdown-done")?.textContent;
    const seen = [shown()];
    for (let i = 0; i < 3; i++) {
      act(() => vi.advanceTimersByTime(1000));
      seen.push(shown());
    }
    expect(seen).toEqual(["3s", "2s", "1s", "done"]);
    unmount();
    const again = render(<ToolCard block={block} />);
    expect(again.container.querySelector(".tool-countdown")?.textContent).toBe("3s");
  });
});

describe("ToolGroupCard", () => {
  it("folds a run under its title and opens to one card per call", () => {
    const blocks = [
      tool({ toolUseId: "1", name: "read", durationMs: 300 }),
      tool({ toolUseId: "2", name: "grep", input: { pattern: "fn main" }, durationMs: 900 }),
      tool({ toolUseId: "3", name: undefined as unknown as string, input: {} }),
    ];
    const { container } = render(<ToolGroupCard blocks={blocks} />);
    expect(container.querySelector(".tool-group-title")?.textContent).toBe("Exploring project (3)");
    expect(container.querySelector(".tool-duration")?.textContent).toBe("1s");
    expect(container.querySelectorAll(".tool-card")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button"));
    expect([...container.querySelectorAll(".tool-card")].map((c) => (c as HTMLElement).dataset.tool)).toEqual([
      "read",
      "grep",
      "unknown",
    ]);
  });
});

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

describe("QuestionCard", () => {
  it.each<[string, (input: HTMLElement) => void, string]>([
    ["an option", () => fireEvent.click(screen.getByText("Blue")), "Blue"],
    [
      "Send with the typed text, trimmed",
      (input) => (fireEvent.change(input, { target: { value: "  teal  " } }), fireEvent.click(screen.getByText("Send"))),
      "teal",
    ],
    [
      "Enter in the field",
      (input) => (fireEvent.change(input, { target: { value: "mauve" } }), fireEvent.keyDown(input, { key: "Enter" })),
      "mauve",
    ],
  ])("answers once through %s and then shows only the dimmed question", (_, act, expected) => {
    const onAnswer = vi.fn();
    const { container } = render(
      <QuestionCard block={{ type: "ask_user", question: "Colour?", options: ["Red", "Blue"] }} onAnswer={onAnswer} />,
    );
    act(screen.getByPlaceholderText("Your own answer..."));
    expect(onAnswer.mock.calls).toEqual([[expected]]);
    expect(card(container).classList.contains("question-card-answered")).toBe(true);
    expect(container.querySelectorAll("button")).toHaveLength(0);
  });

  it.each<[string, boolean, (() => boolean | void) | undefined]>([
    ["while a turn is in flight", true, undefined],
    ["when the answer is not taken", false, () => false],
  ])("stays open and answerable %s", (_, sending, taken) => {
    useConversationStore.setState({ isSending: sending });
    try {
      const onAnswer = vi.fn(taken ?? (() => undefined));
      const { container } = render(
        <QuestionCard block={{ type: "ask_user", question: "Colour?", options: ["Red"] }} onAnswer={onAnswer} />,
      );
      fireEvent.click(screen.getByText("Red"));
      expect(onAnswer).toHaveBeenCalledTimes(sending ? 0 : 1);
      expect(card(container).classList.contains("question-card-answered")).toBe(false);
      expect(screen.getByText("Red")).toBeTruthy();
    } finally {
      useConversationStore.setState({ isSending: false });
    }
  });

  it("offers Send only for non-blank text and ignores Enter on blanks", () => {
    const onAnswer = vi.fn();
    render(<QuestionCard block={{ type: "ask_user", question: "Q" }} onAnswer={onAnswer} />);
    const input = screen.getByPlaceholderText("Your own answer...");
    fireEvent.change(input, { target: { value: "   " } });
    expect(screen.queryByText("Send")).toBeNull();
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onAnswer).not.toHaveBeenCalled();
  });

  it("leaves out options that are not texts and draws a question that is not text as empty", () => {
    const block = {
      type: "ask_user" as const,
      question: { html: "<b>x</b>" } as unknown as string,
      options: ["Yes", 3, null, { a: 1 }, "No"] as unknown as string[],
    };
    const { container } = render(<QuestionCard block={block} onAnswer={() => {}} />);
    expect([...container.querySelectorAll(".question-option")].map((b) => b.textContent)).toEqual(["Yes", "No"]);
    expect(container.querySelector(".question-text")?.textContent).toBe("");
  });
});
