// Inline formatting of headings, list items, paragraphs and table cells. The text is scanned
// left to right for the leftmost of four forms; where several start at one position they are
// tried in a fixed order: bold, italic, inline code, image. Nothing else is interpreted, so link
// syntax, underscores, tildes and backslashes stay literal text.

export type InlineNode =
  | { kind: "text"; text: string }
  | { kind: "bold"; text: string }
  | { kind: "italic"; text: string }
  | { kind: "code"; text: string }
  | { kind: "image"; alt: string; src: string };

// One alternation keeps the leftmost-first, then-in-order rule of the scan: the engine tries the
// alternatives in order at each position before moving on.
const INLINE = /\*\*([\s\S]+?)\*\*|\*([\s\S]+?)\*|`([^`]+)`|!\[([^\]]*)\]\(([^)]*)\)/g;

export function parseInline(text: string): InlineNode[] {
  const out: InlineNode[] = [];
  let at = 0;
  INLINE.lastIndex = 0;
  for (let match = INLINE.exec(text); match !== null; match = INLINE.exec(text)) {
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
