// The answer renderer's block parser: text in, a list of blocks out, with no React and no DOM.
// It knows exactly the constructs the message column draws and nothing else; everything it does
// not recognise is paragraph text.
//
// Answers arrive a few characters at a time, and parsing the whole text again for every piece
// costs time proportional to the square of the answer's length. `IncrementalParser` therefore
// keeps every block whose extent can no longer change and parses only the unfinished tail
// again; kept blocks keep their identity, so views memoised on them are not drawn again.

export type CodeBlockNode = { kind: "code"; key: string; lang: string; code: string; closed: boolean };
export type TableNode = { kind: "table"; key: string; header: string[]; rows: string[][] };
export type HeadingNode = { kind: "heading"; key: string; level: 1 | 2 | 3; text: string };
export type ListNode = { kind: "list"; key: string; items: string[] };
export type ImageNode = { kind: "image"; key: string; alt: string; src: string };
export type RuleNode = { kind: "rule"; key: string };
export type ParagraphNode = { kind: "paragraph"; key: string; text: string };

export type BlockNode = CodeBlockNode | TableNode | HeadingNode | ListNode | ImageNode | RuleNode | ParagraphNode;

/** One line as the walk sees it: a piece of a source line after bullet splitting. */
type Line = { text: string; src: number; piece: number };

const FENCE = "```";
const HEADING = /^(#{1,3})\s+(\S.*)$/;
const LIST_ITEM = /^\s*(?:[-*•◦▪]\s|\d+[.)]\s)/;
const LEADING_BULLET = /^\s*[-*•◦▪]\s+/;
const LEADING_NUMBER = /^\s*\d+[.)]\s+/;
const BLOCK_IMAGE = /^!\[([^\]]*)\]\(([^)]*)\)$/;
const RULE = /^[-*_]{3,}\s*$/;
const SEPARATOR_CELL = /^[\s:-]*$/;

/**
 * Cuts a line that strings several items together with " • " into separate bullet lines. A line
 * that already starts with a bullet is left alone, so a real list item keeps its text.
 */
export function splitBullets(line: string): string[] {
  if (!line.includes(" • ") || line.trim().startsWith("•")) return [line];
  const pieces = line.split(/\s*•\s+/);
  const out: string[] = [];
  const first = pieces[0].trim();
  if (first !== "") out.push(first);
  for (let i = 1; i < pieces.length; i++) {
    const piece = pieces[i].trim();
    if (piece !== "") out.push(`• ${piece}`);
  }
  return out;
}

function isFence(text: string): boolean {
  return text.startsWith(FENCE);
}

function isTableLine(text: string): boolean {
  return text.trim().startsWith("|");
}

function isListItem(text: string): boolean {
  return LIST_ITEM.test(text);
}

/** The item text of a list line: its bullet, then its number marker, are taken off. */
export function listItemText(text: string): string {
  return text.replace(LEADING_BULLET, "").replace(LEADING_NUMBER, "").trim();
}

/** The cells of a table line: one outer pipe off each end of the line as written, then split. */
export function tableCells(line: string): string[] {
  let inner = line;
  if (inner.startsWith("|")) inner = inner.slice(1);
  if (inner.endsWith("|")) inner = inner.slice(0, -1);
  return inner.split("|").map((cell) => cell.trim());
}

/** Header and body of a table's lines; separator lines are dropped and short rows padded. */
export function tableRows(lines: string[]): { header: string[]; rows: string[][] } | null {
  const kept = lines.map(tableCells).filter((cells) => !cells.every((cell) => SEPARATOR_CELL.test(cell)));
  if (kept.length === 0) return null;
  const [header, ...body] = kept;
  const rows = body.map((cells) =>
    cells.length >= header.length ? cells : [...cells, ...Array<string>(header.length - cells.length).fill("")],
  );
  return { header, rows };
}

/** Lines end at line feeds; a carriage return before one is dropped, so CR LF text parses alike. */
function sourceLines(text: string): string[] {
  const lines = text.split("\n");
  for (let i = 0; i < lines.length - 1; i++) {
    if (lines[i].endsWith("\r")) lines[i] = lines[i].slice(0, -1);
  }
  return lines;
}

function expand(lines: string[], srcBase: number): Line[] {
  const out: Line[] = [];
  for (let i = 0; i < lines.length; i++) {
    const pieces = splitBullets(lines[i]);
    for (let p = 0; p < pieces.length; p++) out.push({ text: pieces[p], src: srcBase + i, piece: p });
  }
  return out;
}

/**
 * One block of the walk, with what the incremental parser needs: the last source line whose
 * content decided the block's extent, and where the next block starts.
 */
type Walked = { block: BlockNode | null; decidedSrc: number; next: number };

function keyOf(line: Line): string {
  return line.piece === 0 ? String(line.src) : `${line.src}.${line.piece}`;
}

function walkOne(lines: Line[], i: number): Walked {
  const line = lines[i];
  const text = line.text;
  const key = keyOf(line);
  const last = lines[lines.length - 1].src;

  if (isFence(text)) {
    const lang = text.slice(FENCE.length).trim() || "text";
    let j = i + 1;
    while (j < lines.length && !isFence(lines[j].text)) j++;
    const code = lines
      .slice(i + 1, j)
      .map((l) => l.text)
      .join("\n");
    const closed = j < lines.length;
    return {
      block: { kind: "code", key, lang, code, closed },
      decidedSrc: closed ? lines[j].src : last,
      next: closed ? j + 1 : j,
    };
  }

  if (isTableLine(text)) {
    let j = i + 1;
    while (j < lines.length && isTableLine(lines[j].text)) j++;
    const rows = tableRows(lines.slice(i, j).map((l) => l.text));
    const block: TableNode | null = rows ? { kind: "table", key, ...rows } : null;
    return { block, decidedSrc: j < lines.length ? lines[j].src : last, next: j };
  }

  const heading = HEADING.exec(text);
  if (heading) {
    const level = heading[1].length as 1 | 2 | 3;
    return { block: { kind: "heading", key, level, text: heading[2] }, decidedSrc: line.src, next: i + 1 };
  }

  if (isListItem(text)) {
    let j = i + 1;
    while (j < lines.length && isListItem(lines[j].text)) j++;
    const items = lines.slice(i, j).map((l) => listItemText(l.text));
    return { block: { kind: "list", key, items }, decidedSrc: j < lines.length ? lines[j].src : last, next: j };
  }

  const trimmed = text.trim();
  const image = BLOCK_IMAGE.exec(trimmed);
  if (image) return { block: { kind: "image", key, alt: image[1], src: image[2] }, decidedSrc: line.src, next: i + 1 };

  if (RULE.test(trimmed)) return { block: { kind: "rule", key }, decidedSrc: line.src, next: i + 1 };

  if (trimmed === "") return { block: null, decidedSrc: line.src, next: i + 1 };

  let j = i + 1;
  while (j < lines.length) {
    const t = lines[j].text;
    if (t.trim() === "" || isFence(t) || isTableLine(t) || HEADING.test(t) || isListItem(t)) break;
    j++;
  }
  const joined = lines
    .slice(i, j)
    .map((l) => l.text)
    .join(" ");
  return { block: { kind: "paragraph", key, text: joined }, decidedSrc: j < lines.length ? lines[j].src : last, next: j };
}

/** Parses the whole text at once. */
export function parseMarkdown(text: string): BlockNode[] {
  const lines = expand(sourceLines(text), 0);
  const blocks: BlockNode[] = [];
  for (let i = 0; i < lines.length;) {
    const walked = walkOne(lines, i);
    if (walked.block) blocks.push(walked.block);
    i = walked.next;
  }
  return blocks;
}

/**
 * Parses a growing text, reusing every block that later text cannot change. A block is settled
 * once the line that decided where it ends is followed by a line feed, and the next block starts
 * at the beginning of a source line; any text that does not begin with the settled part of the
 * previous one is parsed from scratch, so the result always equals `parseMarkdown`.
 */
export class IncrementalParser {
  private settled: BlockNode[] = [];
  /** The settled part of the previous text, which the next text must begin with. */
  private settledText = "";
  /** Where parsing resumes: a character offset at the start of a source line, and that line. */
  private resumeChar = 0;
  private resumeSrc = 0;
  private lastText: string | null = null;
  private lastResult: BlockNode[] = [];

  update(text: string): BlockNode[] {
    if (text === this.lastText) return this.lastResult;
    if (!text.startsWith(this.settledText)) this.reset();

    const tail = text.slice(this.resumeChar);
    const raw = sourceLines(tail);
    const lines = expand(raw, this.resumeSrc);
    const base = this.resumeSrc;
    const lastSrc = base + raw.length - 1;
    // Character offset of each source line of the tail, to move the resume point.
    const starts: number[] = [this.resumeChar];
    for (let k = 0, at = this.resumeChar; k < raw.length - 1; k++) {
      at = text.indexOf("\n", at) + 1;
      starts.push(at);
    }

    const fresh: BlockNode[] = [];
    let settling = true;
    let settledThroughSrc = -1;
    for (let i = 0; i < lines.length;) {
      const walked = walkOne(lines, i);
      const nextLine = lines[walked.next];
      // The next block must begin a source line of its own, or the resume point would fall
      // inside a line that bullet splitting cut into pieces.
      const canSettle = walked.decidedSrc < lastSrc && (nextLine === undefined || nextLine.piece === 0);
      if (settling && canSettle) {
        if (walked.block) this.settled.push(walked.block);
        settledThroughSrc = walked.decidedSrc;
        if (nextLine !== undefined) {
          this.resumeSrc = nextLine.src;
          this.resumeChar = starts[nextLine.src - base];
        }
      } else {
        settling = false;
        if (walked.block) fresh.push(walked.block);
      }
      i = walked.next;
    }
    if (settledThroughSrc >= 0) {
      const through = starts[settledThroughSrc - base + 1];
      if (through > this.settledText.length) this.settledText = text.slice(0, through);
    }

    this.lastText = text;
    this.lastResult = fresh.length === 0 ? this.settled.slice() : this.settled.concat(fresh);
    return this.lastResult;
  }

  private reset() {
    this.settled = [];
    this.settledText = "";
    this.resumeChar = 0;
    this.resumeSrc = 0;
  }
}
