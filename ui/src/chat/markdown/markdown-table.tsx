// A table of the answer: the first row is the header, the rest are padded to its width.
import { memo } from "react";
import { InlineText } from "./inline-text";

export type MarkdownTableProps = { header: string[]; rows: string[][] };

export const MarkdownTable = memo(function MarkdownTable({ header, rows }: MarkdownTableProps) {
  const width = `${100 / Math.max(1, header.length)}%`;
  return (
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
  );
});
