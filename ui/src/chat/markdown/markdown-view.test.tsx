import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

// Inline formatting runs once per drawn block, so counting its calls counts block drawings.
const formatted: string[] = [];
vi.mock("./inline", async (original) => {
  const real = await original<typeof import("./inline")>();
  return { parseInline: (text: string) => (formatted.push(text), real.parseInline(text)) };
});
const { MarkdownView } = await import("./markdown-view");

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
});
