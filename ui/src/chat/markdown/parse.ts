// The answer renderer's block parser: text in, a list of blocks out, with no React and no DOM.
// It knows exactly the constructs the message column draws and nothing else; everything it does
// not recognise is paragraph text.
//
// Answers arrive a few characters at a time, and parsing the whole text again for every piece
// costs time proportional to the square of the answer's length. `IncrementalParser` therefore
// keeps every block whose extent can no longer change and parses only the unfinished tail
// again; kept blocks keep their identity, so views memoised on them are not drawn again.
//
// No regular expression is used: each line test it asks (in `line-kinds.ts`) is a scan that stops
// at the first character that decides it, so a line costs time in proportion to its length
// whatever it holds.
import { DRAW_LIMITS, type BlockNode, type DrawLimits, type RestNode, type TableNode } from "./blocks";
import { onlySpacesFrom } from "./chars";
import {
  blockImageOf,
  FENCE,
  headingOf,
  isFence,
  isListItem,
  isRule,
  isTableLine,
  listItemText,
  splitBullets,
} from "./line-kinds";
import { tableRows } from "./table-rows";

/** One line as the walk sees it: a piece of a source line after bullet splitting. */
type Line = { text: string; src: number; piece: number };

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
