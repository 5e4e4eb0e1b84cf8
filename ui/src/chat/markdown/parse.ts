// The answer renderer's block parser: text in, a list of blocks out, with no React and no DOM.
// It knows exactly the constructs the message column draws and nothing else; everything it does
// not recognise is paragraph text.
//
// Answers arrive a few characters at a time, and parsing the whole text again for every piece
// costs time proportional to the square of the answer's length. `IncrementalParser` therefore
// keeps every block whose extent can no longer change and parses only the unfinished tail
// again; kept blocks keep their identity, so views memoised on them are not drawn again.
//
// No regular expression is used: each test below is a scan that stops at the first character
// that decides it, so a line costs time in proportion to its length whatever it holds.
import { isDigit, isSpace, onlySpacesFrom, skipSpaces } from "./chars";

export type CodeBlockNode = { kind: "code"; key: string; lang: string; code: string; closed: boolean };
/** The lines of a table that are not drawn as cells, shown as text instead; `whole` when none are drawn. */
export type TableOverflow = { text: string; whole: boolean };
export type TableNode = { kind: "table"; key: string; header: string[]; rows: string[][]; overflow: TableOverflow | null };
export type HeadingNode = { kind: "heading"; key: string; level: 1 | 2 | 3; text: string };
export type ListNode = { kind: "list"; key: string; items: string[] };
export type ImageNode = { kind: "image"; key: string; alt: string; src: string };
export type RuleNode = { kind: "rule"; key: string };
export type ParagraphNode = { kind: "paragraph"; key: string; text: string };
/** The rest of an answer that has drawn as much as one answer may, shown as plain text. */
export type RestNode = { kind: "rest"; key: string; text: string };

export type BlockNode = CodeBlockNode | TableNode | HeadingNode | ListNode | ImageNode | RuleNode | ParagraphNode | RestNode;

/**
 * How much one answer text may draw. Every block counts one, a list one per item and a table
 * one per cell, so that a text of a few kilobytes cannot ask for millions of elements: a table
 * padded to a wide header, or thousands of three-character list items or headings. What does
 * not fit is shown as plain text, which costs no more to draw than its length.
 */
export type DrawLimits = { answer: number; tableColumns: number; tableRows: number; tableCells: number };
export const DRAW_LIMITS: DrawLimits = { answer: 4000, tableColumns: 30, tableRows: 500, tableCells: 2000 };

/** One line as the walk sees it: a piece of a source line after bullet splitting. */
type Line = { text: string; src: number; piece: number };

const FENCE = "```";
const HASH = 0x23;
const PIPE = 0x7c;
const BULLETS = new Set([0x2d, 0x2a, 0x2022, 0x25e6, 0x25aa]); // - * • ◦ ▪
const RULE_CHARS = new Set([0x2d, 0x2a, 0x5f]); // - * _

/**
 * Cuts a line that strings several items together with " • " into separate bullet lines: at
 * every "•" followed by white space, the cut taking the white space on both sides with it. A
 * line that already starts with a bullet is left alone, so a real list item keeps its text.
 */
export function splitBullets(line: string): string[] {
  if (!line.includes(" • ") || line.trim().startsWith("•")) return [line];
  const pieces: string[] = [];
  let pieceFrom = 0;
  for (let dot = line.indexOf("•"); dot !== -1; dot = line.indexOf("•", dot + 1)) {
    if (dot + 1 >= line.length || !isSpace(line.charCodeAt(dot + 1))) continue;
    let left = dot;
    while (left > pieceFrom && isSpace(line.charCodeAt(left - 1))) left--;
    pieces.push(line.slice(pieceFrom, left));
    pieceFrom = skipSpaces(line, dot + 1);
    dot = pieceFrom - 1;
  }
  pieces.push(line.slice(pieceFrom));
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
  const at = skipSpaces(text, 0);
  return at < text.length && text.charCodeAt(at) === PIPE;
}

/** One to three "#" in the first column, white space, then at least one more character. */
export function headingOf(text: string): { level: 1 | 2 | 3; text: string } | null {
  let hashes = 0;
  while (hashes < text.length && text.charCodeAt(hashes) === HASH) hashes++;
  if (hashes < 1 || hashes > 3 || !isSpace(text.charCodeAt(hashes))) return null;
  const at = skipSpaces(text, hashes);
  if (at === text.length) return null;
  return { level: hashes as 1 | 2 | 3, text: text.slice(at) };
}

/** Where a bullet and its white space end, after optional leading white space; -1 without one. */
function bulletEnd(text: string): number {
  const at = skipSpaces(text, 0);
  if (!BULLETS.has(text.charCodeAt(at)) || !isSpace(text.charCodeAt(at + 1))) return -1;
  return skipSpaces(text, at + 1);
}

/** Where a number marker ("12." or "3)") and its white space end, as for bullets. */
function numberEnd(text: string): number {
  const from = skipSpaces(text, 0);
  let at = from;
  while (at < text.length && isDigit(text.charCodeAt(at))) at++;
  if (at === from) return -1;
  const mark = text.charCodeAt(at);
  if ((mark !== 0x2e && mark !== 0x29) || !isSpace(text.charCodeAt(at + 1))) return -1;
  return skipSpaces(text, at + 1);
}

export function isListItem(text: string): boolean {
  return bulletEnd(text) !== -1 || numberEnd(text) !== -1;
}

/** The item text of a list line: its bullet, then its number marker, are taken off. */
export function listItemText(text: string): string {
  const afterBullet = bulletEnd(text);
  const rest = afterBullet === -1 ? text : text.slice(afterBullet);
  const afterNumber = numberEnd(rest);
  return (afterNumber === -1 ? rest : rest.slice(afterNumber)).trim();
}

/** The alternative text and address of a line that is exactly "![alt](address)". */
export function blockImageOf(trimmed: string): { alt: string; src: string } | null {
  if (!trimmed.startsWith("![")) return null;
  const bracket = trimmed.indexOf("]", 2);
  if (bracket === -1 || trimmed.charCodeAt(bracket + 1) !== 0x28) return null;
  const paren = trimmed.indexOf(")", bracket + 2);
  if (paren !== trimmed.length - 1) return null;
  return { alt: trimmed.slice(2, bracket), src: trimmed.slice(bracket + 2, paren) };
}

/** Three or more of "-", "*" and "_", then only white space. */
export function isRule(trimmed: string): boolean {
  let at = 0;
  while (at < trimmed.length && RULE_CHARS.has(trimmed.charCodeAt(at))) at++;
  return at >= 3 && onlySpacesFrom(trimmed, at);
}

/** The cells of a table line: one outer pipe off each end of the line as written, then split. */
export function tableCells(line: string): string[] {
  return innerOf(line)
    .split("|")
    .map((cell) => cell.trim());
}

function innerOf(line: string): string {
  let inner = line;
  if (inner.startsWith("|")) inner = inner.slice(1);
  if (inner.endsWith("|")) inner = inner.slice(0, -1);
  return inner;
}

/** The cells of a line, or null when it has more than `max`; counted before anything is split. */
function cellsAtMost(line: string, max: number): string[] | null {
  const inner = innerOf(line);
  let count = 1;
  for (let at = inner.indexOf("|"); at !== -1; at = inner.indexOf("|", at + 1)) if (++count > max) return null;
  return inner.split("|").map((cell) => cell.trim());
}

/** A line all of whose cells hold only blanks, "-" and ":". */
function isSeparatorLine(line: string): boolean {
  for (let i = 0; i < line.length; i++) {
    const code = line.charCodeAt(i);
    if (code !== PIPE && code !== 0x3a && code !== 0x2d && !isSpace(code)) return false;
  }
  return true;
}

/**
 * Header and body of a table's lines; separator lines are dropped and short rows padded to the
 * header. The table draws at most `room` cells and the limits' columns and rows; the lines from
 * the first row that does not fit on are shown as text, and a header that does not fit at all
 * makes the whole table text. Returns the table and the cells it draws.
 */
export function tableRows(
  lines: string[],
  room: number,
  limits: DrawLimits,
): { table: Omit<TableNode, "kind" | "key">; cost: number } | null {
  const first = lines.findIndex((line) => !isSeparatorLine(line));
  if (first === -1) return null;
  const cellRoom = Math.min(limits.tableCells, room);
  const header = cellsAtMost(lines[first], limits.tableColumns);
  if (header === null || header.length > cellRoom) {
    return { table: { header: [], rows: [], overflow: { text: lines.join("\n"), whole: true } }, cost: 1 };
  }
  const rows: string[][] = [];
  let used = header.length;
  let cut = -1;
  for (let k = first + 1; k < lines.length && cut === -1; k++) {
    if (isSeparatorLine(lines[k])) continue;
    const cells = rows.length < limits.tableRows ? cellsAtMost(lines[k], limits.tableColumns) : null;
    // Rows are padded only up to the header; longer rows keep their own cells.
    const drawn = cells === null ? Infinity : Math.max(cells.length, header.length);
    if (cells === null || used + drawn > cellRoom) {
      cut = k;
      break;
    }
    rows.push(cells.length >= header.length ? cells : [...cells, ...Array<string>(header.length - cells.length).fill("")]);
    used += drawn;
  }
  const overflow = cut === -1 ? null : { text: lines.slice(cut).join("\n"), whole: false };
  return { table: { header, rows, overflow }, cost: used };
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
 * content decided the block's extent, where the next block starts, and what the block draws.
 */
type Walked = { block: BlockNode | null; decidedSrc: number; next: number; cost: number };

function keyOf(line: Line): string {
  return line.piece === 0 ? String(line.src) : `${line.src}.${line.piece}`;
}

function joinTexts(lines: Line[], from: number, to: number, separator: string): string {
  let out = "";
  for (let k = from; k < to; k++) out += k === from ? lines[k].text : separator + lines[k].text;
  return out;
}

/** The block of line `i`, drawing at most `room` (at least 1) units. */
function walkOne(lines: Line[], i: number, room: number, limits: DrawLimits): Walked {
  const line = lines[i];
  const text = line.text;
  const key = keyOf(line);
  const last = lines[lines.length - 1].src;

  if (isFence(text)) {
    const lang = text.slice(FENCE.length).trim() || "text";
    let j = i + 1;
    while (j < lines.length && !isFence(lines[j].text)) j++;
    const code = joinTexts(lines, i + 1, j, "\n");
    const closed = j < lines.length;
    return {
      block: { kind: "code", key, lang, code, closed },
      decidedSrc: closed ? lines[j].src : last,
      next: closed ? j + 1 : j,
      cost: 1,
    };
  }

  if (isTableLine(text)) {
    let j = i + 1;
    while (j < lines.length && isTableLine(lines[j].text)) j++;
    const parsed = tableRows(
      lines.slice(i, j).map((l) => l.text),
      room,
      limits,
    );
    const block: TableNode | null = parsed ? { kind: "table", key, ...parsed.table } : null;
    return { block, decidedSrc: j < lines.length ? lines[j].src : last, next: j, cost: parsed ? parsed.cost : 0 };
  }

  const heading = headingOf(text);
  if (heading) return { block: { kind: "heading", key, ...heading }, decidedSrc: line.src, next: i + 1, cost: 1 };

  if (isListItem(text)) {
    let j = i + 1;
    while (j < lines.length && isListItem(lines[j].text)) j++;
    // A list longer than the room left draws what fits; the walk then shows the rest as text,
    // and the list is never settled, because where it is cut depends on the lines after it.
    const end = Math.min(j, i + room);
    const items: string[] = [];
    for (let k = i; k < end; k++) items.push(listItemText(lines[k].text));
    const decidedSrc = end < j ? last : j < lines.length ? lines[j].src : last;
    return { block: { kind: "list", key, items }, decidedSrc, next: end, cost: items.length };
  }

  const trimmed = text.trim();
  const image = blockImageOf(trimmed);
  if (image) return { block: { kind: "image", key, ...image }, decidedSrc: line.src, next: i + 1, cost: 1 };

  if (isRule(trimmed)) return { block: { kind: "rule", key }, decidedSrc: line.src, next: i + 1, cost: 1 };

  if (trimmed === "") return { block: null, decidedSrc: line.src, next: i + 1, cost: 0 };

  let j = i + 1;
  while (j < lines.length) {
    const t = lines[j].text;
    if (onlySpacesFrom(t, 0) || isFence(t) || isTableLine(t) || headingOf(t) !== null || isListItem(t)) break;
    j++;
  }
  return {
    block: { kind: "paragraph", key, text: joinTexts(lines, i, j, " ") },
    decidedSrc: j < lines.length ? lines[j].src : last,
    next: j,
    cost: 1,
  };
}

/** The lines from `i` on as one text, or null when they hold nothing but white space. */
function restOf(lines: Line[], i: number): RestNode | null {
  let any = false;
  for (let k = i; k < lines.length && !any; k++) any = !onlySpacesFrom(lines[k].text, 0);
  return any ? { kind: "rest", key: `rest-${keyOf(lines[i])}`, text: joinTexts(lines, i, lines.length, "\n") } : null;
}

/** Parses the whole text at once. */
export function parseMarkdown(text: string, limits: DrawLimits = DRAW_LIMITS): BlockNode[] {
  const lines = expand(sourceLines(text), 0);
  const blocks: BlockNode[] = [];
  let used = 0;
  for (let i = 0; i < lines.length;) {
    if (used >= limits.answer) {
      const rest = restOf(lines, i);
      if (rest) blocks.push(rest);
      break;
    }
    const walked = walkOne(lines, i, limits.answer - used, limits);
    if (walked.block) blocks.push(walked.block);
    used += walked.cost;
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
  /** What the settled blocks draw, counted against the answer's limit. */
  private settledCost = 0;
  /** The settled part of the previous text, which the next text must begin with. */
  private settledText = "";
  /** Where parsing resumes: a character offset at the start of a source line, and that line. */
  private resumeChar = 0;
  private resumeSrc = 0;
  private lastText: string | null = null;
  private lastResult: BlockNode[] = [];

  constructor(private readonly limits: DrawLimits = DRAW_LIMITS) {}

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
    let used = this.settledCost;
    for (let i = 0; i < lines.length;) {
      if (used >= this.limits.answer) {
        // The rest grows with the text and is never settled.
        const rest = restOf(lines, i);
        if (rest) fresh.push(rest);
        break;
      }
      const walked = walkOne(lines, i, this.limits.answer - used, this.limits);
      const nextLine = lines[walked.next];
      // The next block must begin a source line of its own, or the resume point would fall
      // inside a line that bullet splitting cut into pieces.
      const canSettle = walked.decidedSrc < lastSrc && (nextLine === undefined || nextLine.piece === 0);
      if (settling && canSettle) {
        if (walked.block) this.settled.push(walked.block);
        this.settledCost += walked.cost;
        settledThroughSrc = walked.decidedSrc;
        if (nextLine !== undefined) {
          this.resumeSrc = nextLine.src;
          this.resumeChar = starts[nextLine.src - base];
        }
      } else {
        settling = false;
        if (walked.block) fresh.push(walked.block);
      }
      used += walked.cost;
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
    this.settledCost = 0;
    this.settledText = "";
    this.resumeChar = 0;
    this.resumeSrc = 0;
  }
}
