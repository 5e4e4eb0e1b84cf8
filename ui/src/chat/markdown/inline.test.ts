import { describe, expect, it } from "vitest";
import { parseInline } from "./inline";

describe("parseInline", () => {
  it.each<[string, string, object[]]>([
    ["plain text", "just text", [{ kind: "text", text: "just text" }]],
    [
      "each form once",
      "a **b** *c* `d` ![e](f)",
      [
        { kind: "text", text: "a " },
        { kind: "bold", text: "b" },
        { kind: "text", text: " " },
        { kind: "italic", text: "c" },
        { kind: "text", text: " " },
        { kind: "code", text: "d" },
        { kind: "text", text: " " },
        { kind: "image", alt: "e", src: "f" },
      ],
    ],
    ["bold is tried before italic at one position", "**x**", [{ kind: "bold", text: "x" }]],
    [
      "the shortest bold wins",
      "**a** and **b**",
      [
        { kind: "bold", text: "a" },
        { kind: "text", text: " and " },
        { kind: "bold", text: "b" },
      ],
    ],
    ["the leftmost match wins over an earlier form", "`*x*`", [{ kind: "code", text: "*x*" }]],
    ["markers inside bold stay literal", "**a `b` c**", [{ kind: "bold", text: "a `b` c" }]],
    ["an unmatched star is text", "2 * 3 = 6", [{ kind: "text", text: "2 * 3 = 6" }]],
    ["empty backticks are text", "``", [{ kind: "text", text: "``" }]],
    [
      "links, underscores, tildes and escapes stay literal",
      "[a](b) _c_ ~~d~~ \\*e",
      [{ kind: "text", text: "[a](b) _c_ ~~d~~ \\*e" }],
    ],
    [
      "an image inside a sentence",
      "see ![x](y) here",
      [
        { kind: "text", text: "see " },
        { kind: "image", alt: "x", src: "y" },
        { kind: "text", text: " here" },
      ],
    ],
  ])("%s", (_name, text, expected) => {
    expect(parseInline(text)).toEqual(expected);
  });
});
