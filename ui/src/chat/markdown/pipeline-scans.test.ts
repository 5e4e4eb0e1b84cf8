// Property tests of the answer pipeline's hand-written scans on generated hostile text: the
// clean-up, the line readers and the inline formatter agree with the expressions they replaced.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { cleanAssistantText } from "./clean-text";
import { parseInline, type InlineNode } from "./inline";
import { blockImageOf, headingOf, isListItem, isRule, listItemText, splitBullets } from "./line-kinds";
import { fragmentText, mixedText } from "./pipeline-generators";

// ---- the expressions the scans replaced, kept as the definition they must agree with ----

const INLINE = /\*\*([\s\S]+?)\*\*|\*([\s\S]+?)\*|`([^`]+)`|!\[([^\]]*)\]\(([^)]*)\)/g;

function referenceInline(text: string): InlineNode[] {
  const out: InlineNode[] = [];
  let at = 0;
  for (const match of text.matchAll(INLINE)) {
    if (match.index > at) out.push({ kind: "text", text: text.slice(at, match.index) });
    if (match[1] !== undefined) out.push({ kind: "bold", text: match[1] });
    else if (match[2] !== undefined) out.push({ kind: "italic", text: match[2] });
    else if (match[3] !== undefined) out.push({ kind: "code", text: match[3] });
    else out.push({ kind: "image", alt: match[4], src: match[5] });
    at = match.index + match[0].length;
  }
  if (at < text.length) out.push({ kind: "text", text: text.slice(at) });
  return out;
}

function referenceBullets(line: string): string[] {
  if (!line.includes(" • ") || line.trim().startsWith("•")) return [line];
  const [first, ...rest] = line.split(/\s*•\s+/);
  return [first.trim(), ...rest.map((p) => p.trim()).map((p) => (p === "" ? "" : `• ${p}`))].filter((p) => p !== "");
}

function referenceLine(text: string) {
  const heading = /^(#{1,3})\s+(\S[\s\S]*)$/.exec(text);
  const image = /^!\[([^\]]*)\]\(([^)]*)\)$/.exec(text);
  return {
    heading: heading ? { level: heading[1].length, text: heading[2] } : null,
    list: /^\s*(?:[-*•◦▪]\s|\d+[.)]\s)/.test(text),
    item: text
      .replace(/^\s*[-*•◦▪]\s+/, "")
      .replace(/^\s*\d+[.)]\s+/, "")
      .trim(),
    image: image ? { alt: image[1], src: image[2] } : null,
    rule: /^[-*_]{3,}\s*$/.test(text),
  };
}

/** The clean-up as it was: fences masked by a private-use mark, then the prose expressions. */
function referenceClean(text: string): string {
  const prose = (t: string) =>
    t
      .replace(/<task-notification>[\s\S]*?<\/task-notification>/g, "")
      .replace(/<task-notification>[\s\S]*$/, "")
      .replace(/<\/?task-notification>/g, "")
      .replace(/<\/?(?:task-id|status|summary|result)>/g, "")
      .replace(/\s*\(\s*[0-9a-fA-F]{8}(?:-[0-9a-fA-F]{4}){0,3}(?:-[0-9a-fA-F]{12})?\s*\)/g, "")
      .replace(/[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}/g, "")
      .replace(/^\s*[0-9a-f]{8}\s*$/gm, "")
      .trim();
  const fences: string[] = [];
  let masked = "";
  let open = -1;
  let from = 0;
  const lines = text.split("\n");
  let at = 0;
  for (const line of lines) {
    if (line.startsWith("```")) {
      if (open === -1) open = at;
      else {
        masked += text.slice(from, open) + `\uE000${fences.length}\uE000`;
        fences.push(text.slice(open, at + line.length));
        from = at + line.length;
        open = -1;
      }
    }
    at += line.length + 1;
  }
  if (open !== -1) {
    masked += text.slice(from, open) + `\uE000${fences.length}\uE000`;
    fences.push(text.slice(open));
  } else masked += text.slice(from);
  return prose(masked).replace(/\uE000(\d+)\uE000/g, (_, i: string) => fences[Number(i)]);
}

// ---- the scans agree with the expressions ----

describe("the scans of the pipeline", () => {
  it("format inline text exactly as the expression did", () => {
    fc.assert(
      fc.property(mixedText, (text) => {
        expect(parseInline(text)).toEqual(referenceInline(text));
      }),
      { numRuns: 2000 },
    );
  });

  it("read lines and split bullets exactly as the expressions did", () => {
    fc.assert(
      fc.property(fragmentText(12), (line) => {
        expect(splitBullets(line)).toEqual(referenceBullets(line));
        const expected = referenceLine(line);
        expect({
          heading: headingOf(line),
          list: isListItem(line),
          item: listItemText(line),
          image: blockImageOf(line),
          rule: isRule(line),
        }).toEqual(expected);
      }),
      { numRuns: 3000 },
    );
  });

  it("clean answers exactly as the masked expressions did, where no mark could collide", () => {
    fc.assert(
      fc.property(fragmentText(30), (text) => {
        expect(cleanAssistantText(text)).toBe(referenceClean(text));
      }),
      { numRuns: 3000 },
    );
  });
});
