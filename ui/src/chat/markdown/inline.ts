// Inline formatting of headings, list items, paragraphs and table cells. The text is scanned
// left to right for the leftmost of four forms; where several start at one position they are
// tried in a fixed order: bold, italic, inline code, image. Nothing else is interpreted, so link
// syntax, underscores, tildes and backslashes stay literal text.
//
// Each form ends at the first occurrence of its closing text, so the scan only needs to know
// where that text next occurs. A form that never closes would send a search to the end of the
// text from every opening, which is quadratic for a text made of openings ("![a](" repeated);
// the searches below remember their last answer instead, and because the scan only moves
// forward, no character is searched twice for the same closing text.

export type InlineNode =
  | { kind: "text"; text: string }
  | { kind: "bold"; text: string }
  | { kind: "italic"; text: string }
  | { kind: "code"; text: string }
  | { kind: "image"; alt: string; src: string };

const STAR = 0x2a;
const BACKTICK = 0x60;
const BANG = 0x21;
const OPEN_BRACKET = 0x5b;
const OPEN_PAREN = 0x28;

/** The next occurrence of one closing text, for searches that start ever further on. */
class NextOccurrence {
  private searchedFrom = -1;
  private found = -1;

  constructor(
    private readonly text: string,
    private readonly needle: string,
  ) {}

  from(start: number): number {
    const reusable = this.searchedFrom !== -1 && start >= this.searchedFrom && (this.found === -1 || this.found >= start);
    if (!reusable) {
      this.searchedFrom = start;
      this.found = this.text.indexOf(this.needle, start);
    }
    return this.found;
  }
}

export function parseInline(text: string): InlineNode[] {
  const out: InlineNode[] = [];
  const doubleStar = new NextOccurrence(text, "**");
  const star = new NextOccurrence(text, "*");
  const backtick = new NextOccurrence(text, "`");
  const closeBracket = new NextOccurrence(text, "]");
  const closeParen = new NextOccurrence(text, ")");
  let plainFrom = 0;
  let at = 0;

  const emit = (node: InlineNode, end: number) => {
    if (at > plainFrom) out.push({ kind: "text", text: text.slice(plainFrom, at) });
    out.push(node);
    plainFrom = end;
    at = end;
  };

  while (at < text.length) {
    const code = text.charCodeAt(at);
    if (code === STAR) {
      // Bold needs at least one character between "**" and "**"; italic at least one between
      // the stars. Bold is tried first at the same position.
      if (text.charCodeAt(at + 1) === STAR) {
        const close = doubleStar.from(at + 3);
        if (close !== -1) {
          emit({ kind: "bold", text: text.slice(at + 2, close) }, close + 2);
          continue;
        }
      }
      const close = star.from(at + 2);
      if (close !== -1) {
        emit({ kind: "italic", text: text.slice(at + 1, close) }, close + 1);
        continue;
      }
    } else if (code === BACKTICK) {
      const close = backtick.from(at + 1);
      if (close > at + 1) {
        emit({ kind: "code", text: text.slice(at + 1, close) }, close + 1);
        continue;
      }
    } else if (code === BANG && text.charCodeAt(at + 1) === OPEN_BRACKET) {
      // The alternative text runs to the first "]", which must be followed by "("; the address
      // runs to the first ")" after that.
      const bracket = closeBracket.from(at + 2);
      if (bracket !== -1 && text.charCodeAt(bracket + 1) === OPEN_PAREN) {
        const paren = closeParen.from(bracket + 2);
        if (paren !== -1) {
          emit({ kind: "image", alt: text.slice(at + 2, bracket), src: text.slice(bracket + 2, paren) }, paren + 1);
          continue;
        }
      }
    }
    at++;
  }
  if (plainFrom < text.length) out.push({ kind: "text", text: text.slice(plainFrom) });
  return out;
}
