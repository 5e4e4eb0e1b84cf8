import { describe, expect, it } from "vitest";
import { DRAW_LIMITS, type BlockNode, type DrawLimits } from "./blocks";
import { splitBullets } from "./line-kinds";
import { IncrementalParser, parseMarkdown } from "./parse";
import { tableCells } from "./table-rows";

// The blocks without their keys, which only identify blocks for React.
const shape = (text: string) => parseMarkdown(text).map(({ key: _key, ...rest }) => rest);

describe("parseMarkdown", () => {
  it.each<[string, string, object[]]>([
    [
      "every list marker makes one bulleted list, numbers dropped",
      "1. one\n2) two\n- three\n* four\n• five\n◦ six\n▪ seven\n  - indented",
      [{ kind: "list", items: ["one", "two", "three", "four", "five", "six", "seven", "indented"] }],
    ],
    ["a bullet then a number marker are both taken off", "- 1. first", [{ kind: "list", items: ["first"] }]],
    [
      "inline bullets split into a paragraph and a list",
      "Fruit • apple • pear",
      [
        { kind: "paragraph", text: "Fruit" },
        { kind: "list", items: ["apple", "pear"] },
      ],
    ],
    [
      "headings of level 1 to 3",
      "# One\n## Two\n### Three",
      [
        { kind: "heading", level: 1, text: "One" },
        { kind: "heading", level: 2, text: "Two" },
        { kind: "heading", level: 3, text: "Three" },
      ],
    ],
    ["four hashes are paragraph text", "#### word", [{ kind: "paragraph", text: "#### word" }]],
    ["a hash without a blank is paragraph text", "#tag here", [{ kind: "paragraph", text: "#tag here" }]],
    ["hashes alone do not stall the walk", "###\nnext", [{ kind: "paragraph", text: "### next" }]],
    ["one line feed joins lines with a blank", "first\nsecond", [{ kind: "paragraph", text: "first second" }]],
    [
      "an empty line separates paragraphs",
      "first\n\nsecond",
      [
        { kind: "paragraph", text: "first" },
        { kind: "paragraph", text: "second" },
      ],
    ],
    [
      "a paragraph stops at a fence, a table, a heading and a list item",
      "a\n```\nx\n```\nb\n| t |\nc\n## h\nd\n- e",
      [
        { kind: "paragraph", text: "a" },
        { kind: "code", lang: "text", code: "x", closed: true },
        { kind: "paragraph", text: "b" },
        { kind: "table", header: ["t"], rows: [], overflow: null },
        { kind: "paragraph", text: "c" },
        { kind: "heading", level: 2, text: "h" },
        { kind: "paragraph", text: "d" },
        { kind: "list", items: ["e"] },
      ],
    ],
    [
      "an image line and a rule line inside a paragraph stay text",
      "a\n![x](data:image/png;base64,AA)\n---",
      [{ kind: "paragraph", text: "a ![x](data:image/png;base64,AA) ---" }],
    ],
    [
      "a block image alone on a line",
      "  ![chart](https://e.test/c.png)  ",
      [{ kind: "image", alt: "chart", src: "https://e.test/c.png" }],
    ],
    ["rules of mixed characters", "---\n*_*\n___   ", [{ kind: "rule" }, { kind: "rule" }, { kind: "rule" }]],
    ["a spaced rule is a list item, because lists are tested first", "- - -", [{ kind: "list", items: ["- -"] }]],
    [
      "a fence with its language",
      "```python\nprint(1)\n\nx = 2\n```",
      [{ kind: "code", lang: "python", code: "print(1)\n\nx = 2", closed: true }],
    ],
    [
      "an unclosed fence takes the rest as code",
      "```ts\nlet a;\n| not a table",
      [{ kind: "code", lang: "ts", code: "let a;\n| not a table", closed: false }],
    ],
    ["a fence must start in the first column", " ```\nx", [{ kind: "paragraph", text: " ``` x" }]],
    [
      "a table with a separator and a short row",
      "| A | B | C |\n|---|:-:|---|\n| 1 | 2 |",
      [{ kind: "table", header: ["A", "B", "C"], rows: [["1", "2", ""]], overflow: null }],
    ],
    [
      "longer rows keep their extra cells",
      "| A |\n| 1 | 2 |",
      [{ kind: "table", header: ["A"], rows: [["1", "2"]], overflow: null }],
    ],
    ["a table of separators only draws nothing", "|---|---|", []],
    ["link syntax is paragraph text", "[site](https://e.test)", [{ kind: "paragraph", text: "[site](https://e.test)" }]],
    [
      "carriage returns before line feeds are dropped",
      "## Title\r\nline\r\n",
      [
        { kind: "heading", level: 2, text: "Title" },
        { kind: "paragraph", text: "line" },
      ],
    ],
  ])("%s", (_name, text, expected) => {
    expect(shape(text)).toEqual(expected);
  });

  it("keys blocks by the line they start on, pieces of a split line included", () => {
    expect(parseMarkdown("a\n\nb • c").map((b) => b.key)).toEqual(["0", "2", "2.1"]);
  });
});

describe("splitBullets and tableCells", () => {
  it.each<[string, string[]]>([
    ["a • b • c", ["a", "• b", "• c"]],
    ["• already a list • item", ["• already a list • item"]],
    ["no bullets here", ["no bullets here"]],
    ["a •b • c", ["a •b", "• c"]],
  ])("splitBullets(%j)", (line, expected) => {
    expect(splitBullets(line)).toEqual(expected);
  });

  it.each<[string, string[]]>([
    ["| a | b |", ["a", "b"]],
    ["a | b", ["a", "b"]],
    ["|| x |", ["", "x"]],
  ])("tableCells(%j)", (line, expected) => {
    expect(tableCells(line)).toEqual(expected);
  });
});

// A small deterministic generator, so that a failure can be replayed from its seed.
function random(seed: number) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 0x100000000;
  };
}

const FRAGMENTS = [
  "word ",
  "more text",
  "\n",
  "\n",
  "\n\n",
  "```",
  "```mermaid\n",
  "| a | b |",
  "|---|",
  "- ",
  "* ",
  "1. ",
  "2) ",
  "# ",
  "## ",
  "#### ",
  "![alt](data:image/png;base64,AA)",
  "---",
  " • ",
  "•",
  "**b**",
  "*i*",
  "`c`",
  "\r\n",
  "   ",
  "|",
  "#",
];

function randomText(next: () => number, parts: number): string {
  let text = "";
  for (let i = 0; i < parts; i++) text += FRAGMENTS[Math.floor(next() * FRAGMENTS.length)];
  return text;
}

/** Limits small enough that random texts reach every one of them. */
const SMALL: DrawLimits = { answer: 12, tableColumns: 3, tableRows: 2, tableCells: 8 };

describe("IncrementalParser", () => {
  it.each<[string, DrawLimits]>([
    ["the answer's limits", DRAW_LIMITS],
    ["limits that random texts reach", SMALL],
  ])("equals one full parse for random texts cut into random pieces, under %s", (_name, limits) => {
    for (let seed = 1; seed <= 300; seed++) {
      const next = random(seed);
      const text = randomText(next, 10 + Math.floor(next() * 60));
      const parser = new IncrementalParser(limits);
      for (let at = 0; at < text.length;) {
        at = Math.min(text.length, at + 1 + Math.floor(next() * 8));
        const prefix = text.slice(0, at);
        expect(parser.update(prefix), `seed ${seed}, ${JSON.stringify(prefix)}`).toEqual(parseMarkdown(prefix, limits));
      }
    }
  });

  it("equals a full parse when a later text is not a continuation of the earlier one", () => {
    const parser = new IncrementalParser();
    parser.update("para one\n\npara two\n\n- item\n");
    const changed = "para one\n\n## replaced\n\n- item\n";
    expect(parser.update(changed)).toEqual(parseMarkdown(changed));
  });

  it("keeps settled blocks as the same objects while the tail grows", () => {
    const parser = new IncrementalParser();
    const first = parser.update("## Title\n\nA paragraph.\n\n| a |\n| 1 |\n\nTail");
    const second = parser.update("## Title\n\nA paragraph.\n\n| a |\n| 1 |\n\nTail grows");
    const settled = (blocks: BlockNode[]) => blocks.slice(0, 3);
    settled(second).forEach((block, i) => expect(block).toBe(settled(first)[i]));
    expect(second[3]).not.toBe(first[3]);
    expect(second[3]).toMatchObject({ kind: "paragraph", text: "Tail grows" });
  });
});

describe("what one answer may draw", () => {
  const small = (text: string) => parseMarkdown(text, SMALL).map(({ key: _key, ...rest }) => rest);

  it.each<[string, string, object[]]>([
    [
      "a header wider than the column limit makes the whole table text",
      "| a | b | c | d |\n|---|\n| 1 |",
      [{ kind: "table", header: [], rows: [], overflow: { whole: true, text: "| a | b | c | d |\n|---|\n| 1 |" } }],
    ],
    [
      "rows past the row limit follow as text, with the lines after them",
      "| a |\n|---|\n| 1 |\n| 2 |\n|---|\n| 3 |\n| 4 |",
      [{ kind: "table", header: ["a"], rows: [["1"], ["2"]], overflow: { whole: false, text: "| 3 |\n| 4 |" } }],
    ],
    [
      "a row wider than the column limit ends the drawn part",
      "| a |\n| 1 | 2 | 3 | 4 |\n| 5 |",
      [{ kind: "table", header: ["a"], rows: [], overflow: { whole: false, text: "| 1 | 2 | 3 | 4 |\n| 5 |" } }],
    ],
    [
      "short rows are padded to the header only, and the padding counts as cells",
      "| a | b | c |\n| 1 |\n| 2 |\n| 3 |",
      [{ kind: "table", header: ["a", "b", "c"], rows: [["1", "", ""]], overflow: { whole: false, text: "| 2 |\n| 3 |" } }],
    ],
    [
      "a list longer than the room left draws what fits and shows the rest as text",
      "- 1\n- 2\n- 3\n- 4\n- 5\n- 6\n- 7\n- 8\n- 9\n- 10\n- 11\n- 12\n- 13\n- 14",
      [
        { kind: "list", items: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"] },
        { kind: "rest", text: "- 13\n- 14" },
      ],
    ],
    [
      "blocks past the limit become one text, and blank lines after the limit add nothing",
      "# h\n".repeat(12) + "\n\nlast *words*\n\n",
      [
        ...Array.from({ length: 12 }, () => ({ kind: "heading", level: 1, text: "h" })),
        { kind: "rest", text: "\n\nlast *words*\n\n" },
      ],
    ],
    [
      "only blank lines after the limit draw nothing",
      "# h\n".repeat(12) + "\n \n",
      Array.from({ length: 12 }, () => ({ kind: "heading", level: 1, text: "h" })),
    ],
  ])("%s", (_name, text, expected) => {
    expect(small(text)).toEqual(expected);
  });

  it("keeps a table of a few kilobytes to the cell limit, however many cells its lines could pad to", () => {
    const cells = (text: string) =>
      parseMarkdown(text).reduce((sum, b) => sum + (b.kind === "table" ? b.header.length + b.rows.flat().length : 0), 0);
    // 1 500 header cells over 1 500 one-cell rows would pad to 2 250 000 cells.
    const wide = "|x".repeat(1500) + "\n" + "|y\n".repeat(1500);
    expect(cells(wide)).toBe(0);
    expect(parseMarkdown(wide)[0]).toMatchObject({ kind: "table", overflow: { whole: true } });
    // Thirty columns are drawn, but only as many rows as the cell limit allows.
    const tall = "|x".repeat(30) + "\n" + "|y\n".repeat(1500);
    expect(cells(tall)).toBeLessThanOrEqual(DRAW_LIMITS.tableCells);
    expect(cells(tall)).toBeGreaterThan(DRAW_LIMITS.tableCells - 30);
    const table = parseMarkdown(tall)[0];
    if (table.kind !== "table") throw new Error("not a table");
    expect(table.overflow?.text.split("\n")).toHaveLength(1500 - table.rows.length);
  });
});
