// A table's lines turned into its header and rows, within what one answer may draw. The cells
// of a line are counted before the line is split, so that a line of thousands of pipes costs no
// more than its length.
import { isSpace } from "./chars";
import type { DrawLimits, TableNode } from "./blocks";

const PIPE = 0x7c;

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
