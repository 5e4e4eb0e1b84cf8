// A long answer of the kind the renderer must keep up with: headings, paragraphs with inline
// formatting, lists, tables, code fences and one Mermaid diagram, repeated to the wanted size.
// Deterministic, so every run measures the same text.
export function longAnswer(size) {
  const section = (n) =>
    [
      `## Part ${n}: what changes`,
      "",
      `The module **${n}** reads its input once, keeps *only* what it needs and hands the rest on; ` +
        "`parse()` is called for every piece, so it must stay cheap. The numbers below come from a run on a small machine.",
      "",
      "- the reader keeps finished blocks",
      "- the tail is parsed again on every piece",
      "1. measure first",
      "2) then change one thing",
      "",
      "| Step | Time | Note |",
      "|---|---:|---|",
      `| parse | ${n}.2 ms | **tail** only |`,
      "| render | 0.8 ms | memoised |",
      "| layout | 0.4 ms |",
      "",
      "```ts",
      `export function step${n}(input: string): number {`,
      "  let total = 0;",
      "  for (const line of input.split(\"\\n\")) total += line.length;",
      "  return total;",
      "}",
      "```",
      "",
      "---",
      "",
    ].join("\n");
  const mermaid = [
    "```mermaid",
    "flowchart LR",
    "    A[Piece arrives] --> B{Settled?}",
    "    B -->|yes| C[Keep block]",
    "    B -->|no| D[Parse tail]",
    "    D --> E[Render changed block]",
    "```",
    "",
  ].join("\n");
  let out = "";
  for (let n = 1; out.length < size; n++) {
    out += section(n);
    if (n === 6) out += mermaid;
  }
  return out.slice(0, size);
}
