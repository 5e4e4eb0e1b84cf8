// A single tool call and a folded run of calls: when they open and what they show.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ToolUseBlock } from "../../conversation/types";
import { ToolCard } from "./tool-card";
import { ToolGroupCard } from "./tool-group-card";
import { card, installToolViews, tool } from "./tool-views-harness";

installToolViews();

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
