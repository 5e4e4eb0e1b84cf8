import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useLanguageStore } from "../../shared/i18n/i18n";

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
    expect(container.querySelectorAll("h3, p, li, th, td")).toHaveLength(1 + 2 + 2 + 2 + 2);
  });

  it("draws every kind of block as elements, never as markup", () => {
    const { container } = render(
      <MarkdownView content={"# H\n\n<b>x</b> **y**\n\n---\n\n```js\nlet a = '<i>';\n```\n\n| h |\n| <u>c</u> |"} />,
    );
    expect(container.querySelector("h2")?.textContent).toBe("H");
    expect(container.querySelector("p")?.textContent).toBe("<b>x</b> y");
    expect(container.querySelector("p strong")?.textContent).toBe("y");
    expect(container.querySelector("hr")).not.toBeNull();
    expect(container.querySelector("pre .md-code-lang")?.textContent).toBe("js");
    expect(container.querySelector("pre code")?.textContent).toBe("let a = '<i>';");
    expect(container.querySelector("td")?.textContent).toBe("<u>c</u>");
    expect(container.querySelectorAll("b, i, u")).toHaveLength(0);
  });

  it.each<[string, string, string]>([
    ["# Title", "H2", "md-h1"],
    ["## Part", "H3", "md-h2"],
    ["### Detail", "H4", "md-h3"],
  ])("draws %s one level below the screen's own heading and styles it by its written level", (source, tag, look) => {
    const { container } = render(<MarkdownView content={`${source}\n\nText.`} />);
    const heading = container.querySelector(".md-heading");
    expect(heading?.tagName).toBe(tag);
    expect(heading?.classList.contains(look)).toBe(true);
    expect(container.querySelector("h1")).toBeNull();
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

describe("code blocks", () => {
  const code = (container: HTMLElement) => container.querySelector<HTMLElement>("pre.md-code code")!;
  const highlighted = (container: HTMLElement) =>
    waitFor(() => expect(container.querySelector("pre.md-code")?.getAttribute("data-highlighted")).toBe("true"));

  it("colours a finished block with class names only, keeping its text exactly and hostile text inert", async () => {
    const source = 'const a = "<img src=x onerror=alert(1)>"; // note\n<script>alert(2)</script>\nlet n = 42;';
    const { container } = render(<MarkdownView content={"```ts\n" + source + "\n```"} />);
    await highlighted(container);
    expect(code(container).textContent).toBe(source);
    const spans = [...code(container).querySelectorAll("span")];
    expect(spans.map((s) => s.className)).toEqual(expect.arrayContaining(["hljs-keyword", "hljs-string", "hljs-comment"]));
    // Nothing but spans with a class came from the tokens, and the answer's markup stayed text.
    expect(code(container).querySelectorAll(":not(span)")).toHaveLength(0);
    expect(spans.flatMap((s) => s.getAttributeNames())).toEqual(spans.filter((s) => s.hasAttribute("class")).map(() => "class"));
  });

  it("keeps a block plain while it is still being written, and colours it once the answer ends", async () => {
    const open = "Text\n\n```python\ndef f():\n    return 1";
    const { container, rerender } = render(<MarkdownView content={open} isStreaming />);
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(code(container).querySelectorAll("span")).toHaveLength(0);
    rerender(<MarkdownView content={open} />);
    await highlighted(container);
    expect(code(container).textContent).toBe("def f():\n    return 1");
  });

  it("colours a block that closed while the answer still streams", async () => {
    const { container } = render(<MarkdownView content={"```py\nx = 1\n```\n\nMore text"} isStreaming />);
    await highlighted(container);
  });

  it.each([
    ["an unknown language", "```brainfuck\n+[-->-[>>+>-----<<]<--<---]>-.\n```"],
    ["no language", "```\nlet a = 1;\n```"],
    ["a block over the length limit", "```js\n" + "let a = 1;\n".repeat(2_000) + "```"],
  ])("leaves %s plain", async (_name, content) => {
    const { container } = render(<MarkdownView content={content} />);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(code(container).querySelectorAll("span:not(.md-code-piece)")).toHaveLength(0);
    expect(container.querySelector("pre.md-code")?.hasAttribute("data-highlighted")).toBe(false);
  });

  it("draws a long plain block in pieces of lines, and a streamed piece of text changes only the last piece", () => {
    const lines = Array.from({ length: 250 }, (_, i) => `value_${i} = compute(${i})  # line ${i}`);
    const fence = (text: string) => "```python\n" + text;
    const { container, rerender } = render(<MarkdownView content={fence(lines.join("\n"))} isStreaming />);
    const pieces = () => [...code(container).querySelectorAll<HTMLElement>(".md-code-piece")];
    const before = pieces();
    expect(before.map((p) => p.textContent!.split("\n").length)).toEqual([100, 100, 50]);
    // The pieces are blocks, so their texts joined at line breaks are the code exactly.
    expect(before.map((p) => p.textContent).join("\n")).toBe(lines.join("\n"));
    const textNodes = before.map((p) => p.firstChild);
    rerender(<MarkdownView content={fence(lines.join("\n") + " more")} isStreaming />);
    const after = pieces();
    // The same elements and text nodes, updated in place: nothing was drawn anew.
    expect(after.map((p, i) => p === before[i] && p.firstChild === textNodes[i])).toEqual([true, true, true]);
    expect(after.slice(0, 2).map((p) => p.textContent)).toEqual(before.slice(0, 2).map((p) => p.textContent));
    expect(after[2].textContent!.endsWith("# line 249 more")).toBe(true);
  });

  it("copies the block's code with the check-mark feedback, named in the user's language", async () => {
    const writes: string[] = [];
    vi.stubGlobal("navigator", { clipboard: { writeText: async (text: string) => void writes.push(text) } });
    try {
      useLanguageStore.getState().setLang("en");
      const { container } = render(<MarkdownView content={"Intro\n\n```sh\necho 'a b'\nls -la\n```"} />);
      const button = screen.getByRole("button", { name: "Copy code" });
      fireEvent.click(button);
      await waitFor(() => expect(button.getAttribute("data-copied")).toBe("true"));
      expect(writes).toEqual(["echo 'a b'\nls -la"]);
      expect(container.querySelector(".md-code-copy svg.lucide-check")).not.toBeNull();
      act(() => useLanguageStore.getState().setLang("ru"));
      expect(screen.getByRole("button", { name: "Копировать код" })).toBe(button);
    } finally {
      vi.unstubAllGlobals();
      useLanguageStore.getState().setLang("ru");
    }
  });
});
