// Clean-up of an assistant text block before it is drawn and copied: the agent's internal task
// notifications and the identifiers it leaks into prose are taken out. Code fences are left
// exactly as written, because an identifier inside code is part of the code, and Copy must copy
// what the model wrote there.

const FENCE = "```";
const TASK_SPAN = /<task-notification>[\s\S]*?<\/task-notification>/g;
const TASK_OPEN_TO_END = /<task-notification>[\s\S]*$/;
const TASK_TAGS = /<\/?task-notification>/g;
const INNER_TAGS = /<\/?(?:task-id|status|summary|result)>/g;
// Sticky forms, tried only where the text has the character an identifier must contain: a scan
// of every position with a character class is the slowest part of cleaning a long answer, and
// this runs on every streamed piece.
const PAREN_ID_AT = /\(\s*[0-9a-fA-F]{8}(?:-[0-9a-fA-F]{4}){0,3}(?:-[0-9a-fA-F]{12})?\s*\)/y;
const UUID_AT = /[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}/y;
const HEX_LINE = /^\s*[0-9a-f]{8}\s*$/gm;
const SPACE = /\s/;

/** Removes "(" identifier ")" with the white space before it. */
function removeParenIds(text: string): string {
  let out = "";
  let from = 0;
  for (let at = text.indexOf("("); at !== -1; at = text.indexOf("(", at + 1)) {
    PAREN_ID_AT.lastIndex = at;
    if (!PAREN_ID_AT.test(text)) continue;
    let start = at;
    while (start > from && SPACE.test(text[start - 1])) start--;
    out += text.slice(from, start);
    from = PAREN_ID_AT.lastIndex;
    at = from - 1;
  }
  return from === 0 ? text : out + text.slice(from);
}

/** Removes identifiers of the form 8-4-4-4-12, found from their first hyphen. */
function removeUuids(text: string): string {
  let out = "";
  let from = 0;
  for (let dash = text.indexOf("-", 8); dash !== -1; dash = text.indexOf("-", dash + 1)) {
    const start = dash - 8;
    if (start < from) continue;
    UUID_AT.lastIndex = start;
    if (!UUID_AT.test(text)) continue;
    out += text.slice(from, start);
    from = UUID_AT.lastIndex;
    dash = from - 1;
  }
  return from === 0 ? text : out + text.slice(from);
}

function cleanProse(text: string): string {
  let out = text;
  if (out.includes("<")) {
    out = out.replace(TASK_SPAN, "").replace(TASK_OPEN_TO_END, "").replace(TASK_TAGS, "").replace(INNER_TAGS, "");
  }
  return removeUuids(removeParenIds(out)).replace(HEX_LINE, "").trim();
}

/** A private-use character the text does not contain, to stand for the fences while cleaning. */
function freeMark(text: string): string {
  for (let code = 0xe000; code < 0xf8ff; code++) {
    const mark = String.fromCharCode(code);
    if (!text.includes(mark)) return mark;
  }
  return "\u0000";
}

/**
 * The fences (opening line to closing line, or to the end when unclosed), found with the same
 * line rule as the renderer: a fence line starts with three backticks in its first column.
 */
function fenceSpans(text: string): Array<[number, number]> {
  const spans: Array<[number, number]> = [];
  let open = -1;
  for (let at = 0; at <= text.length;) {
    const end = text.indexOf("\n", at);
    const lineEnd = end === -1 ? text.length : end;
    if (text.startsWith(FENCE, at)) {
      if (open === -1) open = at;
      else {
        spans.push([open, lineEnd]);
        open = -1;
      }
    }
    if (end === -1) break;
    at = end + 1;
  }
  if (open !== -1) spans.push([open, text.length]);
  return spans;
}

export function cleanAssistantText(text: string): string {
  if (!text.includes(FENCE)) return cleanProse(text);
  const spans = fenceSpans(text);
  if (spans.length === 0) return cleanProse(text);

  // Each fence is replaced by its number between two marks, so that the prose rules cannot reach
  // into it, and put back afterwards wherever it still stands.
  const mark = freeMark(text);
  const fences: string[] = [];
  let masked = "";
  let at = 0;
  for (const [start, end] of spans) {
    masked += text.slice(at, start) + mark + String(fences.length) + mark;
    fences.push(text.slice(start, end));
    at = end;
  }
  masked += text.slice(at);
  const cleaned = cleanProse(masked);
  const restore = new RegExp(`${mark}(\\d+)${mark}`, "g");
  return cleaned.replace(restore, (_, index: string) => fences[Number(index)] ?? "");
}
