import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useLanguageStore } from "../../shell/i18n";

// Inline formatting runs once per drawn block, so counting its calls counts block drawings.
const formatted: string[] = [];
vi.mock("./inline", async (original) => {
  const real = await original<typeof import("./inline")>();
  return { parseInline: (text: string) => (formatted.push(text), real.parseInline(text)) };
});
const { MarkdownView, MERMAID_SOURCE_LIMIT } = await import("./markdown-view");

afterEach(() => {
  cleanup();
  formatted.length = 0;
});

describe("MarkdownView", () => {
  it("draws only the block a streamed piece changed", () => {
    const settled = "## Title\n\nFirst paragraph.\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
    const { rerender, container } = render(<MarkdownView content={`${settled}Tail`} isStreaming />);
    formatted.length = 0;
    rerender(<MarkdownView content={`${settled}Tail grows`} isStreaming />);
    expect(formatted).toEqual(["Tail grows"]);
    expect(container.querySelectorAll("h2, p, li, th, td")).toHaveLength(1 + 2 + 2 + 2 + 2);
  });

  it("draws every kind of block as elements, never as markup", () => {
    const { container } = render(
      <MarkdownView content={"# H\n\n<b>x</b> **y**\n\n---\n\n```js\nlet a = '<i>';\n```\n\n| h |\n| <u>c</u> |"} />,
    );
    expect(container.querySelector("h1")?.textContent).toBe("H");
    expect(container.querySelector("p")?.textContent).toBe("<b>x</b> y");
    expect(container.querySelector("p strong")?.textContent).toBe("y");
    expect(container.querySelector("hr")).not.toBeNull();
    expect(container.querySelector("pre .md-code-lang")?.textContent).toBe("js");
    expect(container.querySelector("pre code")?.textContent).toBe("let a = '<i>';");
    expect(container.querySelector("td")?.textContent).toBe("<u>c</u>");
    expect(container.querySelectorAll("b, i, u")).toHaveLength(0);
  });

  it.each<[string, string, string, string]>([
    [
      "a table too wide to draw",
      "|x".repeat(1500) + "\n" + "|y\n".repeat(1500),
      "This table is too large to draw, so it is shown as text",
      "|x|x|x",
    ],
    [
      "a table too long to draw",
      "| a | b |\n" + "| 1 | 2 |\n".repeat(1200),
      "The rest of this table is too large to draw",
      "| 1 | 2 |",
    ],
    [
      "an answer of thousands of list items",
      "- a\n".repeat(5000) + "- last",
      "The rest of this answer is too long to lay out",
      "- last",
    ],
    [
      "a Mermaid source too long to draw",
      "```mermaid\nflowchart LR\n" + "  A-->B\n".repeat(MERMAID_SOURCE_LIMIT / 8) + "```",
      "This diagram is too large to draw",
      "A-->B",
    ],
  ])("draws %s within its bounds, with a note and the rest as text", (_name, content, note, rest) => {
    useLanguageStore.setState({ lang: "en" });
    const { container } = render(<MarkdownView content={content} />);
    expect(container.querySelectorAll("td, th, li").length).toBeLessThanOrEqual(4000);
    const overflow = container.querySelector("[data-overflow]");
    expect(overflow?.querySelector(".md-overflow-note")?.textContent).toContain(note);
    expect(overflow?.querySelector("pre")?.textContent).toContain(rest);
    // The diagram library is never asked for a source this long.
    expect(container.querySelector(".diagram-placeholder, [data-mermaid-container]")).toBeNull();
  });
});
