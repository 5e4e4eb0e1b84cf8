// A table of the answer: the first row is the header, the rest are padded to its width. The
// parser has already bounded what it draws; lines past that bound follow as text.
import { memo } from "react";
import { InlineText } from "./inline-text";
import type { TableOverflow } from "./parse";
import { PlainOverflow } from "./plain-overflow";
import { text } from "./strings";

export type MarkdownTableProps = { header: string[]; rows: string[][]; overflow?: TableOverflow | null };

export const MarkdownTable = memo(function MarkdownTable({ header, rows, overflow = null }: MarkdownTableProps) {
  if (overflow?.whole) return <PlainOverflow note={text("messages.tableAsText")} text={overflow.text} />;
  const width = `${100 / Math.max(1, header.length)}%`;
  return (
    <>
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
      {overflow && <PlainOverflow note={text("messages.tableRestAsText")} text={overflow.text} />}
    </>
  );
});
