// Text that the user approves, drawn so that what they read is what will run. A browser hides or
// reorders many characters: controls, zero-width and other default-ignorable ones, direction
// overrides, spaces that are not spaces, marks stacked over letters. Each of them becomes a
// visible escape "⟨U+XXXX NAME⟩"; the opening bracket itself is escaped too, so that every "⟨"
// the user sees starts an escape and no text can pose as one. Long runs of blanks, which can push
// the rest of a command out of sight, are shortened into one counted escape.
// Nothing here imports React; the views turn the pieces into text nodes and never into markup.

export type InertPiece = { kind: "text"; text: string } | { kind: "escape"; text: string; title: string };

export type InertRendering = {
  pieces: InertPiece[];
  /** Lines of the original text: line feeds plus one. */
  lineCount: number;
  /** Some character was shown as an escape. */
  invisible: boolean;
  /** Some run of blanks or of blank lines was shortened. */
  blank: boolean;
  /** The text holds right-to-left letters, which are shown in stored order. */
  rightToLeft: boolean;
};

// Controls, formatting, separators, private-use, unassigned and lone surrogate code points, every
// default-ignorable one (zero-width characters, fillers, variation selectors, tags), the blank
// Braille pattern, and the bracket that opens an escape.
const NEEDS_ESCAPE = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Co}\p{Cn}\p{Cs}\p{DI}\u2800\u27e8]/u;
const OTHER_SPACE = /\p{Zs}/u;
const MARK = /\p{M}/u;
const RIGHT_TO_LEFT = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefc\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;

const NAMES: Record<number, string> = {
  0x00: "NUL",
  0x07: "BEL",
  0x08: "BS",
  0x09: "TAB",
  0x0a: "LF",
  0x0b: "VT",
  0x0c: "FF",
  0x0d: "CR",
  0x1b: "ESC",
  0x7f: "DEL",
  0xa0: "NBSP",
  0xad: "SHY",
  0x061c: "ALM",
  0x200b: "ZWSP",
  0x200c: "ZWNJ",
  0x200d: "ZWJ",
  0x200e: "LRM",
  0x200f: "RLM",
  0x2028: "LS",
  0x2029: "PS",
  0x202a: "LRE",
  0x202b: "RLE",
  0x202c: "PDF",
  0x202d: "LRO",
  0x202e: "RLO",
  0x202f: "NNBSP",
  0x2060: "WJ",
  0x2066: "LRI",
  0x2067: "RLI",
  0x2068: "FSI",
  0x2069: "PDI",
  0x3000: "IDSP",
  0xfeff: "BOM",
};

/** Runs of plain spaces at least this long are shortened. */
const SPACE_RUN = 16;
/** Runs of the same escaped character at least this long become one counted escape. */
const ESCAPE_RUN = 4;
/** Runs of blank lines at least this long become one line that counts them. */
const BLANK_LINE_RUN = 3;
/** Marks in a row on one letter beyond which they are shown as escapes. */
const MARKS_PER_LETTER = 2;

function codeLabel(codePoint: number): string {
  const hex = codePoint.toString(16).toUpperCase().padStart(4, "0");
  const name = NAMES[codePoint];
  return name ? `U+${hex} ${name}` : `U+${hex}`;
}

function escapePiece(codePoint: number, count: number): InertPiece {
  const label = codeLabel(codePoint);
  return count > 1
    ? { kind: "escape", text: `⟨${label} ×${count}⟩`, title: `${count} × ${label}` }
    : { kind: "escape", text: `⟨${label}⟩`, title: label };
}

type LineOutcome = { invisible: boolean; blank: boolean };

/** Appends one line (no line feed in it) as pieces. */
function renderLine(line: string, out: InertPiece[], escapeLineFeeds: boolean): LineOutcome {
  const outcome: LineOutcome = { invisible: false, blank: false };
  const points = Array.from(line);
  let plain = "";
  const flush = () => {
    if (plain !== "") out.push({ kind: "text", text: plain });
    plain = "";
  };
  // Whether the character before may carry a mark: a letter beyond ASCII, not an escape.
  let markBase = false;
  let marks = 0;
  for (let i = 0; i < points.length;) {
    const point = points[i];
    const code = point.codePointAt(0)!;
    if (code === 0x20) {
      let end = i;
      while (end < points.length && points[end] === " ") end++;
      if (end - i >= SPACE_RUN) {
        flush();
        out.push(escapePiece(0x20, end - i));
        outcome.blank = true;
      } else {
        plain += " ".repeat(end - i);
      }
      i = end;
      markBase = false;
      continue;
    }
    const isMark = MARK.test(point);
    const hidden =
      (code === 0x0a && escapeLineFeeds) ||
      NEEDS_ESCAPE.test(point) ||
      OTHER_SPACE.test(point) ||
      (isMark && (!markBase || marks >= MARKS_PER_LETTER));
    if (hidden) {
      let end = i + 1;
      while (end < points.length && points[end] === point) end++;
      const count = end - i >= ESCAPE_RUN ? end - i : 1;
      flush();
      out.push(escapePiece(code, count));
      outcome.invisible = true;
      i += count;
      markBase = false;
      marks = 0;
      continue;
    }
    if (isMark) {
      marks++;
    } else {
      markBase = code >= 0x80;
      marks = 0;
    }
    plain += point;
    i++;
  }
  flush();
  return outcome;
}

/**
 * The pieces of a multi-line text (a command, a file's first lines). Line feeds stay line feeds,
 * as text pieces; runs of blank lines become one escape line that says how many there were.
 */
export function renderInert(text: string, blankLines: (count: number) => string): InertRendering {
  const lines = text.split("\n");
  const pieces: InertPiece[] = [];
  const rendering: InertRendering = {
    pieces,
    lineCount: lines.length,
    invisible: false,
    blank: false,
    rightToLeft: RIGHT_TO_LEFT.test(text),
  };
  const isBlank = (line: string) => /^ *$/.test(line);
  for (let i = 0; i < lines.length;) {
    if (i > 0) pieces.push({ kind: "text", text: "\n" });
    let end = i;
    while (end < lines.length && isBlank(lines[end])) end++;
    if (end - i >= BLANK_LINE_RUN) {
      const label = blankLines(end - i);
      pieces.push({ kind: "escape", text: `⟨${label}⟩`, title: label });
      rendering.blank = true;
      i = end;
      continue;
    }
    const outcome = renderLine(lines[i], pieces, false);
    rendering.invisible ||= outcome.invisible;
    rendering.blank ||= outcome.blank;
    i++;
  }
  return rendering;
}

/** True when the text holds letters written right to left. */
export function hasRightToLeft(text: string): boolean {
  return RIGHT_TO_LEFT.test(text);
}

/** One line of text, with line feeds shown as escapes too: for summaries and single lines. */
export function inertLine(text: string): string {
  const pieces: InertPiece[] = [];
  renderLine(text, pieces, true);
  return pieces.map((piece) => piece.text).join("");
}

/** The pieces as one string, escapes written out: for views that take plain text. */
export function inertString(rendering: InertRendering): string {
  return rendering.pieces.map((piece) => piece.text).join("");
}
