// Clean-up of an assistant text block before it is drawn and copied: the agent's internal task
// notifications and the identifiers it leaks into prose are taken out. Code fences are left
// exactly as written, because an identifier inside code is part of the code, and Copy must copy
// what the model wrote there.
//
// The text is cut into prose and fence segments, and only prose segments are cleaned; a fence is
// an opaque piece between them that no rule can look into or across. (Marking the fences with a
// placeholder character instead would let a crafted text that already holds the placeholder
// receive a fence's content in its prose.) Every rule is a forward scan that looks at each
// character a bounded number of times, because this runs on every streamed piece of the answer.
import { isHex, isLineTerminator, isLowerHex, isSpace, runOf, skipSpaces } from "./chars";

const FENCE = "```";
const TASK_OPEN = "<task-notification>";
const TASK_CLOSE = "</task-notification>";
const INNER_TAGS = ["<task-id>", "</task-id>", "<status>", "</status>", "<summary>", "</summary>", "<result>", "</result>"];

type Segment = { code: boolean; text: string };

/**
 * The fences (opening line to closing line, or to the end when unclosed), found with the same
 * line rule as the renderer: a fence line starts with three backticks in its first column.
 */
function segments(text: string): Segment[] {
  const out: Segment[] = [];
  let proseFrom = 0;
  let open = -1;
  for (let at = 0; at <= text.length;) {
    const end = text.indexOf("\n", at);
    const lineEnd = end === -1 ? text.length : end;
    if (text.startsWith(FENCE, at)) {
      if (open === -1) open = at;
      else {
        if (open > proseFrom) out.push({ code: false, text: text.slice(proseFrom, open) });
        out.push({ code: true, text: text.slice(open, lineEnd) });
        proseFrom = lineEnd;
        open = -1;
      }
    }
    if (end === -1) break;
    at = end + 1;
  }
  if (open !== -1) {
    if (open > proseFrom) out.push({ code: false, text: text.slice(proseFrom, open) });
    out.push({ code: true, text: text.slice(open) });
  } else if (proseFrom < text.length) out.push({ code: false, text: text.slice(proseFrom) });
  return out;
}

/** Appends prose, joined to prose before it, so that later rules see one text there. */
function pushProse(out: Segment[], text: string) {
  if (text === "") return;
  const last = out[out.length - 1];
  if (last && !last.code) last.text += text;
  else out.push({ code: false, text });
}

/**
 * Removes every closed task notification (the shortest span, across lines and across the fences
 * inside it), then an unclosed one with everything after it, then stray tags. Tags count only
 * in prose.
 */
function removeNotifications(input: Segment[]): Segment[] {
  const closed: Segment[] = [];
  // From an opening tag on, the segments as they stand, kept until its closing tag is found;
  // an opening tag that never closes leaves them in place.
  let pending: Segment[] | null = null;
  for (const segment of input) {
    if (segment.code) {
      (pending ?? closed).push(segment);
      continue;
    }
    const text = segment.text;
    let at = 0;
    let pendingFrom = 0;
    for (;;) {
      if (pending) {
        const close = text.indexOf(TASK_CLOSE, at);
        if (close === -1) {
          pending.push({ code: false, text: text.slice(pendingFrom) });
          break;
        }
        pending = null;
        at = close + TASK_CLOSE.length;
      } else {
        const open = text.indexOf(TASK_OPEN, at);
        if (open === -1) {
          pushProse(closed, text.slice(at));
          break;
        }
        pushProse(closed, text.slice(at, open));
        pending = [];
        pendingFrom = open;
        at = open + TASK_OPEN.length;
      }
    }
  }
  for (const segment of pending ?? []) {
    if (segment.code) closed.push(segment);
    else pushProse(closed, segment.text);
  }

  // The first opening tag left has no closing tag after it: it goes, with everything after it.
  const out: Segment[] = [];
  for (const segment of closed) {
    const open = segment.code ? -1 : segment.text.indexOf(TASK_OPEN);
    if (open === -1) {
      out.push(segment);
      continue;
    }
    pushProse(out, segment.text.slice(0, open));
    break;
  }
  return out.map((s) => (s.code ? s : { code: false, text: removeTags(s.text, [TASK_OPEN, TASK_CLOSE]) }));
}

/** Removes every occurrence of the given tags, one pass from left to right. */
function removeTags(text: string, tags: readonly string[]): string {
  if (!text.includes("<")) return text;
  let out = "";
  let from = 0;
  for (let at = text.indexOf("<"); at !== -1; at = text.indexOf("<", at + 1)) {
    if (at < from) continue;
    const tag = tags.find((t) => text.startsWith(t, at));
    if (tag === undefined) continue;
    out += text.slice(from, at);
    from = at + tag.length;
    at = from - 1;
  }
  return from === 0 ? text : out + text.slice(from);
}

/**
 * The end of a parenthesised identifier that starts with the "(" at `at`, or -1: "(", white
 * space, eight hexadecimal digits, up to three groups of "-" and four, optionally "-" and twelve,
 * white space, ")".
 */
function parenIdEnd(text: string, at: number): number {
  let p = skipSpaces(text, at + 1);
  if (!runOf(text, p, 8, isHex)) return -1;
  p += 8;
  // The groups are tried greedily and, as the expression's backtracking would, given back one
  // at a time when what follows does not fit.
  const groupEnds = [p];
  while (groupEnds.length <= 3 && text.charCodeAt(p) === 0x2d && runOf(text, p + 1, 4, isHex)) {
    p += 5;
    groupEnds.push(p);
  }
  for (let g = groupEnds.length - 1; g >= 0; g--) {
    let q = groupEnds[g];
    const tails = [q];
    if (text.charCodeAt(q) === 0x2d && runOf(text, q + 1, 12, isHex)) tails.unshift(q + 13);
    for (q of tails) {
      const close = skipSpaces(text, q);
      if (text.charCodeAt(close) === 0x29) return close + 1;
    }
  }
  return -1;
}

/** Removes "(" identifier ")" with the white space before it. */
function removeParenIds(text: string): string {
  let out = "";
  let from = 0;
  for (let at = text.indexOf("("); at !== -1; at = text.indexOf("(", at + 1)) {
    const end = parenIdEnd(text, at);
    if (end === -1) continue;
    let start = at;
    while (start > from && isSpace(text.charCodeAt(start - 1))) start--;
    out += text.slice(from, start);
    from = end;
    at = end - 1;
  }
  return from === 0 ? text : out + text.slice(from);
}

function isUuidAt(text: string, at: number): boolean {
  let p = at;
  for (const length of [8, 4, 4, 4, 12]) {
    if (p !== at) {
      if (text.charCodeAt(p) !== 0x2d) return false;
      p++;
    }
    if (!runOf(text, p, length, isHex)) return false;
    p += length;
  }
  return true;
}

/** Removes identifiers of the form 8-4-4-4-12, found from their first hyphen. */
function removeUuids(text: string): string {
  let out = "";
  let from = 0;
  for (let dash = text.indexOf("-", 8); dash !== -1; dash = text.indexOf("-", dash + 1)) {
    const start = dash - 8;
    if (start < from || !isUuidAt(text, start)) continue;
    out += text.slice(from, start);
    from = start + 36;
    dash = from - 1;
  }
  return from === 0 ? text : out + text.slice(from);
}

/**
 * Removes each line that holds only eight lower-case hexadecimal digits and white space. As with
 * the multi-line expression `^\s*[0-9a-f]{8}\s*$`, a removal starts at the first line start of
 * the white space before the digits, so blank lines before it go with it, and ends at the last
 * line end of the white space after them. `startsLine` says whether the text begins a line, and
 * `endsText` whether its end is the end of the whole answer (otherwise a fence follows it).
 */
function removeHexLines(text: string, startsLine: boolean, endsText: boolean): string {
  let out = "";
  let from = 0;
  // The first line start since the last character that was not white space, or -1.
  let lineStart = startsLine ? 0 : -1;
  for (let at = 0; at < text.length;) {
    const code = text.charCodeAt(at);
    if (isSpace(code)) {
      if (isLineTerminator(code) && lineStart === -1) lineStart = at + 1;
      at++;
      continue;
    }
    if (lineStart !== -1 && runOf(text, at, 8, isLowerHex)) {
      const spaceEnd = skipSpaces(text, at + 8);
      let end = -1;
      if (spaceEnd === text.length && endsText) end = spaceEnd;
      else for (let q = spaceEnd - 1; q >= at + 8 && end === -1; q--) if (isLineTerminator(text.charCodeAt(q))) end = q;
      if (end !== -1) {
        out += text.slice(from, lineStart);
        from = end;
        at = end;
        // The removal ends before a line terminator, or at the end; a line starts at that point
        // only when the character before it ended a line.
        lineStart = end > 0 && isLineTerminator(text.charCodeAt(end - 1)) ? end : -1;
        continue;
      }
    }
    lineStart = -1;
    at++;
  }
  return from === 0 ? text : out + text.slice(from);
}

function trimStart(text: string): string {
  return text.slice(skipSpaces(text, 0));
}

function trimEnd(text: string): string {
  let end = text.length;
  while (end > 0 && isSpace(text.charCodeAt(end - 1))) end--;
  return text.slice(0, end);
}

export function cleanAssistantText(text: string): string {
  let parts = segments(text);
  if (text.includes("<task-notification>") || text.includes("</task-notification>")) {
    parts = removeNotifications(parts);
  }
  const last = parts.length - 1;
  parts = parts.map((segment, i) => {
    if (segment.code) return segment;
    let prose = removeTags(segment.text, INNER_TAGS);
    prose = removeHexLines(removeUuids(removeParenIds(prose)), i === 0, i === last);
    if (i === 0) prose = trimStart(prose);
    if (i === last) prose = trimEnd(prose);
    return { code: false, text: prose };
  });
  return parts.map((s) => s.text).join("");
}
