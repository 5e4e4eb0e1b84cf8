// A table of the answer: the first row is the header, the rest are padded to its width. The
// parser has already bounded what it draws; lines past that bound follow as text.
import { memo, useMemo } from "react";
import { InlineText } from "./inline-text";
import type { TableOverflow } from "./blocks";
import { PlainOverflow } from "./plain-overflow";
import { text } from "./strings";
import { WideBlock } from "./wide-block";

// The table's text is 12 px monospace, so a character is about 7.3 px wide; a cell also has 12 px
// of padding on each side. A column asks for room for its longest cell up to a line of about 40
// characters, beyond which wrapping reads better than a wider table.
const CHAR_WIDTH = 7.3;
const CELL_PADDING = 24;
const COLUMN_MIN = 64;
const COLUMN_MAX = 320;

/** The width at which no column of the table needs to wrap a cell of up to 40 characters. */
export function tableNaturalWidth(header: readonly string[], rows: readonly (readonly string[])[]): number {
  let total = 0;
  for (let c = 0; c < header.length; c++) {
    let longest = [...header[c]].length;
    for (const row of rows) longest = Math.max(longest, [...(row[c] ?? "")].length);
    total += Math.min(COLUMN_MAX, Math.max(COLUMN_MIN, longest * CHAR_WIDTH + CELL_PADDING));
  }
  // The box's border on both sides.
  return Math.ceil(total) + 2;
}

export type MarkdownTableProps = { header: string[]; rows: string[][]; overflow?: TableOverflow | null };

export const MarkdownTable = memo(function MarkdownTable({ header, rows, overflow = null }: MarkdownTableProps) {
  const natural = useMemo(() => tableNaturalWidth(header, rows), [header, rows]);
  if (overflow?.whole) return <PlainOverflow note={text("messages.tableAsText")} text={overflow.text} />;
  const width = `${100 / Math.max(1, header.length)}%`;
  return (
    <>
      <WideBlock natural={natural}>
        <div className="md-table-box">
          <table className="md-table">
            <thead>
              <tr>
                {header.map((cell, i) => (
                  <th key={i} style={{ width }}>
                    <InlineText text={cell} />
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {rows.map((row, r) => (
                <tr key={r}>
                  {row.map((cell, c) => (
                    <td key={c}>{cell === "" ? <span className="md-empty-cell">—</span> : <InlineText text={cell} />}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </WideBlock>
      {overflow && <PlainOverflow note={text("messages.tableRestAsText")} text={overflow.text} />}
    </>
  );
});
